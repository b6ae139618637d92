#include "app_cc/outputs/record_pass.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

#include "app_cc/report/analysis.h"
#include "app_cc/input/field_scanner.h"
#include "app_cc/input/line_blocks.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/input/log_parser_internal.h"
#include "app_cc/outputs/record_json.h"
#include "app_cc/rules/record_labels.h"
#include "app_cc/outputs/replacing_file.h"
#include "app_cc/rules/rules.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc/input/time_window.h"

namespace orvenlix {

namespace {

// The length of the first `limit` lines of a block (with their ends) and how many lines
// that is, counted as the engine counts them: a line ends with LF, CR LF or a lone CR, and
// a last piece without an end is a line too.
struct Prefix {
    std::size_t bytes = 0;
    std::int64_t lines = 0;
};

Prefix first_lines(std::string_view text, std::int64_t limit) noexcept {
    Prefix out;
    FieldScanner scan(text);
    for (; !scan.done() && out.lines < limit; ++out.lines) scan.next_line();
    out.bytes = scan.offset();
    return out;
}

// Sets a record's annotations as analyze() does, from the state the run kept for its
// source.
class Annotator {
public:
    Annotator(const SourceStates& sources, const std::string& input) : sources_(sources), input_(input) {}

    void annotate(LogRecord& rec) {
        if (rec.ip().empty()) return label_record(rec, {nullptr, no_ip_scope_, 0});
        const SourceState& st = state_of(rec.ip());
        // The run's state outlives the record: the record need not share its ownership.
        label_record(
            rec, {std::shared_ptr<const GeoInfo>(std::shared_ptr<const GeoInfo>(), st.geo.get()), st.scope, st.count});
    }

private:
    const SourceState& state_of(std::string_view ip) {
        if (last_ && ip == key_) return *last_;
        key_.assign(ip);
        const auto it = sources_.find(key_);
        if (it == sources_.end())
            throw RecordsChanged("cannot write the records: " + input_ + " changed since it was analysed (source " +
                                 key_ + " is new)");
        last_ = &it->second;
        return *last_;
    }

    const SourceStates& sources_;
    const std::string& input_;
    const Scope no_ip_scope_ = _scope_from_info(nullptr);
    std::string key_;
    const SourceState* last_ = nullptr;
};

}  // namespace

ReopenInput reopen_files(std::vector<std::string> paths) {
    for (const std::string& p : paths)
        if (p == "-") throw std::invalid_argument("standard input cannot be read a second time for the records");
    return [paths = std::move(paths)](std::size_t i) { return std::make_unique<InputSource>(paths.at(i)); };
}

std::string default_records_source(const std::vector<std::string>& paths) {
    if (paths.empty()) return "sample";
    const std::string name = std::filesystem::path(paths.front()).filename().string();
    return name.empty() ? paths.front() : name;
}

ReopenInput reopen_bytes(std::string_view bytes, std::string name) {
    return [bytes, name = std::move(name)](std::size_t) { return std::make_unique<InputSource>(name, bytes); };
}

namespace {

// One block's lines on their way to the file, made on a worker.
struct Chunk {
    ByteBuffer text;
    std::string out;
    std::array<std::int64_t, 4> verdicts{};  // by Verdict
    std::int64_t written = 0;
};
static_assert(static_cast<int>(Verdict::review) == 3, "one count per verdict");

// Parses a block of whole lines, annotates its records (those inside the window) and
// formats their lines.
void format_chunk(Chunk& c, const SourceStates& sources, const std::string& input, const TimeWindow* window,
                  std::string_view source) {
    // One thread per block: the blocks themselves are spread over the workers.
    ParsedLog parsed = detail::parse_log_text_cut(decode_utf8(c.text), std::string::npos);
    Annotator annotator(sources, input);
    c.out.clear();
    c.verdicts = {};
    c.written = 0;
    for (LogRecord& rec : parsed.records) {
        if (window && window->check(rec.time()) != TimeCheck::inside) continue;
        annotator.annotate(rec);
        ++c.verdicts[static_cast<std::size_t>(rec._verdict)];
        append_record_json(c.out, rec, source);
        ++c.written;
    }
}

}  // namespace

void export_records(const EngineResult& run, const EngineOptions& options, const ReopenInput& reopen,
                    const std::filesystem::path& target, std::string_view source) {
    if (run.sources.empty() && run.report.unique_ips > 0)
        throw std::invalid_argument("the records need the sources' state of the run (keep_sources)");
    const TimeWindow* window = options.window && options.window->bounded() ? options.window : nullptr;
    unsigned workers = options.threads ? options.threads : std::thread::hardware_concurrency();
    if (workers == 0) workers = 1;
    ReplacingFile file(target);
    std::array<std::int64_t, 4> verdicts{};
    std::int64_t written = 0;
    // A batch of blocks is formatted at once, one block a worker, and written in order.
    std::vector<Chunk> batch(workers);
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        const InputResult& input = run.inputs[i];
        std::int64_t left = input.lines;
        if (left == 0) continue;
        std::uint64_t checksum = 0;
        const std::unique_ptr<InputSource> src = reopen(i);
        LineBlocks blocks(*src, options.block_bytes, options.max_line_bytes);
        bool ended = false;
        while (left > 0 && !ended) {
            std::size_t n = 0;
            bool too_long = false;
            while (n < batch.size() && left > 0) {
                if (!blocks.next(batch[n].text, too_long)) {
                    ended = true;
                    break;
                }
                if (too_long) {  // a line the run could not hold either: no record
                    --left;
                    checksum = chain_checksum(checksum, block_checksum({}));
                    continue;
                }
                const Prefix prefix = first_lines(batch[n].text, left);
                left -= prefix.lines;
                batch[n].text.resize_within(prefix.bytes);
                checksum = chain_checksum(checksum, block_checksum(batch[n++].text.view()));
            }
            std::vector<std::exception_ptr> errors(n);
            std::vector<std::thread> helpers;
            const auto work = [&](std::size_t k) {
                try {
                    format_chunk(batch[k], run.sources, input.name, window, source);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            };
            for (std::size_t k = 1; k < n; ++k) {
                try {
                    helpers.emplace_back(work, k);
                } catch (const std::system_error&) {  // no thread to be had: this one does it
                    work(k);
                }
            }
            if (n > 0) work(0);
            for (std::thread& t : helpers) t.join();
            for (std::size_t k = 0; k < n; ++k) {
                if (errors[k]) std::rethrow_exception(errors[k]);
                file.append(batch[k].out);
                for (std::size_t v = 0; v < verdicts.size(); ++v) verdicts[v] += batch[k].verdicts[v];
                written += batch[k].written;
            }
        }
        if (left > 0)
            throw RecordsChanged("cannot write the records: " + input.name + " changed since it was analysed (" +
                                 std::to_string(left) + " of its lines are gone)");
        if (checksum != input.checksum)
            throw RecordsChanged("cannot write the records: " + input.name +
                                 " changed since it was analysed (its lines are not the ones read)");
    }
    bool same = written == run.report.total;
    for (std::size_t v = 0; v < verdicts.size() && same; ++v) {
        const auto verdict = static_cast<Verdict>(v);
        if (verdict != Verdict::none) same = verdicts[v] == run.report.by_verdict.get(verdict);
    }
    if (!same)
        throw RecordsChanged("cannot write the records: the log changed since it was analysed (" +
                             std::to_string(written) + " records read again, " + std::to_string(run.report.total) +
                             " analysed, or their verdicts differ)");
    file.commit();
}

}  // namespace orvenlix
