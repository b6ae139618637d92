/*
 * Reads the inputs of a finished run a second time and writes each record as a JSON line, labelled
 * from the state the run kept for its source. Only as many lines per input as the run counted are
 * parsed. Each record is annotated, tallied by verdict and appended to a ReplacingFile block by
 * block. The file is committed only when the number of records and the count for each verdict
 * match the run's report; any mismatch, a missing source or lost lines throws RecordsChanged
 * first.
 */
#include "record_pass.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "analysis.h"
#include "line_blocks.h"
#include "log_parser.h"
#include "record_json.h"
#include "replacing_file.h"
#include "rules.h"
#include "time_window.h"

namespace orvenlix {

namespace {

// The length of the first `limit` lines of a block (with their ends) and how many lines
// that is, counted as the engine counts them: a line ends with LF, CR LF or a lone CR, and
// a last piece without an end is a line too.
struct Prefix {
    std::size_t bytes = 0;
    std::int64_t lines = 0;
};

// Example: "a\r\nb\rc" with limit 2 gives a first line ending in CR LF (3 bytes) and a second
// ending in a lone CR (2 bytes), so bytes is 5 and lines is 2.
Prefix first_lines(std::string_view text, std::int64_t limit) noexcept {
    Prefix out;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && out.lines < limit) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* e = lf ? static_cast<const char*>(lf) : end;
        // A CR is looked for only before the LF, so a lone CR that comes earlier ends the line
        // there.
        if (const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(e - p))) e = static_cast<const char*>(cr);
        // When no end is found, e stays at end and the last piece still counts as a line.
        if (e < end) e += (*e == '\r' && e + 1 < end && e[1] == '\n') ? 2 : 1;
        p = e;
        ++out.lines;
    }
    out.bytes = static_cast<std::size_t>(p - text.data());
    return out;
}

// Sets a record's annotations as analyze() does, from the state the run kept for its
// source.
class Annotator {
public:
    Annotator(const SourceStates& sources, const std::string& input) : sources_(sources), input_(input) {}

    // Records without an IP get no place, the scope of no information and a count of 0, as analyze
    // gives them.
    void annotate(LogRecord& rec) {
        rec._located = true;
        std::int64_t count = 0;
        if (rec.ip().empty()) {
            rec._geo.reset();
            rec._scope = no_ip_scope_;
        } else {
            const SourceState& st = state_of(rec.ip());
            // The run's state outlives the record: the record need not share its ownership.
            rec._geo = std::shared_ptr<const GeoInfo>(std::shared_ptr<const GeoInfo>(), st.geo.get());
            rec._scope = st.scope;
            count = st.count;
        }
        rec._method = method_of(rec).first;
        rec._target = target_of(rec);
        const JudgementId j = judge_record_id(rec, count);
        rec._verdict = j.verdict;
        rec._nat_risk = j.nat_risk;
        rec._vnote = j.note;
    }

private:
    const SourceState& state_of(std::string_view ip) {
        // Consecutive records of one source skip the lookup; key_ is a copy, so the comparison
        // still holds after the block's bytes are reused.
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

// Standard input is refused because it cannot be opened again; each call opens path i anew.
ReopenInput reopen_files(std::vector<std::string> paths) {
    for (const std::string& p : paths)
        if (p == "-") throw std::invalid_argument("standard input cannot be read a second time for the records");
    return [paths = std::move(paths)](std::size_t i) { return std::make_unique<InputSource>(paths.at(i)); };
}

// Only the view is captured, so the bytes must outlive the returned function.
ReopenInput reopen_bytes(std::string_view bytes, std::string name) {
    return [bytes, name = std::move(name)](std::size_t) { return std::make_unique<InputSource>(name, bytes); };
}

void export_records(const EngineResult& run, const EngineOptions& options, const ReopenInput& reopen,
                    const std::filesystem::path& target) {
    // A run with sources but no kept source states cannot label any record.
    if (run.sources.empty() && run.report.unique_ips > 0)
        throw std::invalid_argument("the records need the sources' state of the run (keep_sources)");
    // Only a bounded window filters records; otherwise every record is written.
    const TimeWindow* window = options.window && options.window->bounded() ? options.window : nullptr;
    ReplacingFile file(target);
    // verdicts is indexed by the Verdict value; the assert ties its four slots to review being 3.
    static_assert(static_cast<int>(Verdict::review) == 3, "one count per verdict");
    std::array<std::int64_t, 4> verdicts{};  // by Verdict
    std::int64_t written = 0;
    std::string block, out;
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        const InputResult& input = run.inputs[i];
        // Reading stops after the lines the run counted, so lines appended since are ignored.
        std::int64_t left = input.lines;
        if (left == 0) continue;
        const std::unique_ptr<InputSource> src = reopen(i);
        LineBlocks blocks(*src, options.block_bytes, options.max_line_bytes);
        Annotator annotator(run.sources, input.name);
        bool too_long = false;
        while (left > 0 && blocks.next(block, too_long)) {
            if (too_long) {  // a line the run could not hold either: no record
                --left;
                continue;
            }
            // A block may run past the counted lines. With left 3 and a five-line block, only the
            // first 3 lines are parsed and left becomes 0.
            const Prefix prefix = first_lines(block, left);
            left -= prefix.lines;
            ParsedLog parsed = parse_log_bytes(std::string_view(block).substr(0, prefix.bytes));
            out.clear();
            for (LogRecord& rec : parsed.records) {
                if (window && window->check(rec.time()) != TimeCheck::inside) continue;
                annotator.annotate(rec);
                ++verdicts[static_cast<std::size_t>(rec._verdict)];
                append_record_json(out, rec);
                ++written;
            }
            // out is cleared per block, so each block's records are appended in one call.
            file.append(out);
        }
        // Input that ended before its counted lines means the log shrank or was replaced.
        if (left > 0)
            throw RecordsChanged("cannot write the records: " + input.name + " changed since it was analysed (" +
                                 std::to_string(left) + " of its lines are gone)");
    }
    // The total and every verdict except none must match the report, or the records would not be
    // the ones analysed.
    bool same = written == run.report.total;
    for (std::size_t v = 0; v < verdicts.size() && same; ++v) {
        const auto verdict = static_cast<Verdict>(v);
        if (verdict != Verdict::none) same = verdicts[v] == run.report.by_verdict.get(verdict_text(verdict));
    }
    if (!same)
        throw RecordsChanged("cannot write the records: the log changed since it was analysed (" +
                             std::to_string(written) + " records read again, " + std::to_string(run.report.total) +
                             " analysed, or their verdicts differ)");
    // This is reached only when every check has passed; any throw above skips it.
    file.commit();
}

}  // namespace orvenlix
