#include "engine.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "line_blocks.h"
#include "record_view.h"
#include "report_builder.h"
#include "tally.h"
#include "text_utils.h"

namespace orvenlix {

namespace {

// A block of whole lines on its way from the reader to a worker.
struct Job {
    std::string text;
    std::uint64_t seq = 0;
    bool too_long = false;
};

// What one worker does with a record besides counting it: the time window's filter and the
// timeline's observer (EngineOptions), with what they saw.
struct RecordStage {
    const TimeWindow* window = nullptr;
    bool feed_timeline = false;
    Timeline timeline;
    std::int64_t outside = 0, unreadable = 0;

    // Whether the record is analysed.
    bool keep(const RecordView& r) {
        if (window) {
            switch (window->check(r.time)) {
            case TimeCheck::inside: break;
            case TimeCheck::outside: ++outside; return false;
            case TimeCheck::unreadable: ++unreadable; return false;
            }
        }
        if (feed_timeline) timeline.add(r.time, r.type, r.ip);
        return true;
    }
};

// Counts the records of one block into `tally`; returns the number of lines.
std::int64_t count_block(const Job& job, Tally& tally, RecordStage& stage, std::string& decoded) {
    tally.begin_block(job.seq);
    if (job.too_long) return 1;
    std::string_view text = job.text;
    if (valid_utf8_prefix(text) != text.size()) {
        decoded.clear();
        decode_utf8_append(decoded, text, true);
        text = decoded;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool has_cr = std::memchr(p, '\r', text.size()) != nullptr;
    const Ordinal base = job.seq << 32;
    std::int64_t line_no = 0;
    // Records wait a few places in a ring before they are counted, so that their sources'
    // slots, asked for on arrival, are in the cache by then.
    constexpr std::size_t AHEAD = 8;
    std::array<std::pair<RecordView, Ordinal>, AHEAD> ring;
    std::size_t queued = 0;
    RecordView rec;
    const LineScan scan{end, has_cr};
    while (p < end) {
        const std::string_view line = scan.next(p);
        if (read_record(line, rec) && stage.keep(rec)) {
            auto& slot = ring[queued % AHEAD];
            if (queued >= AHEAD) tally.add(slot.first, slot.second);
            tally.prefetch(rec);
            if (queued >= AHEAD / 2) tally.prefetch_source(ring[(queued - AHEAD / 2) % AHEAD].first);
            slot = {rec, base | static_cast<Ordinal>(line_no)};
            ++queued;
        }
        ++line_no;
    }
    for (std::size_t k = queued > AHEAD ? queued - AHEAD : 0; k < queued; ++k) {
        const auto& slot = ring[k % AHEAD];
        tally.add(slot.first, slot.second);
    }
    return line_no;
}

// The reader (calling thread) hands blocks to the workers through a bounded queue.
class Pipeline {
public:
    Pipeline(unsigned workers, std::vector<Tally>& tallies, std::vector<RecordStage>& stages, bool full)
        : tallies_(tallies), stages_(stages), capacity_(2 * workers + 1) {
        tallies_.resize(workers);
        for (Tally& t : tallies_) t.full = full;
        assert(stages_.size() == workers);
        try {
            for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this, w] { work(w); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Pipeline() { stop(); }

    // A free job to fill (waits while all are in use); null once the run was aborted.
    std::unique_ptr<Job> take_free() {
        std::unique_lock lock(m_);
        free_cv_.wait(lock, [&] { return abort_ || !free_.empty() || made_ < capacity_; });
        if (abort_) return nullptr;
        if (!free_.empty()) {
            auto j = std::move(free_.back());
            free_.pop_back();
            return j;
        }
        ++made_;
        return std::make_unique<Job>();
    }
    void give_back(std::unique_ptr<Job> j) {
        std::lock_guard lock(m_);
        free_.push_back(std::move(j));
        free_cv_.notify_one();
    }
    void submit(std::unique_ptr<Job> j, std::size_t input) {
        std::lock_guard lock(m_);
        j->seq = block_lines_.size();
        block_lines_.push_back(0);
        block_input_.push_back(input);
        block_too_long_.push_back(j->too_long);
        work_.push_back(std::move(j));
        work_cv_.notify_one();
    }
    // Waits for the workers to finish; rethrows a worker's failure.
    void finish() {
        {
            std::lock_guard lock(m_);
            closed_ = true;
            work_cv_.notify_all();
        }
        join();
        if (error_) std::rethrow_exception(error_);
    }
    void stop() noexcept {
        {
            std::lock_guard lock(m_);
            abort_ = true;
            work_cv_.notify_all();
            free_cv_.notify_all();
        }
        join();
    }

    std::vector<std::int64_t> block_lines_;
    std::vector<std::size_t> block_input_;
    std::vector<bool> block_too_long_;

private:
    void join() noexcept {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    void work(unsigned w) {
        std::string decoded;
        for (;;) {
            std::unique_ptr<Job> j;
            {
                std::unique_lock lock(m_);
                work_cv_.wait(lock, [&] { return abort_ || closed_ || !work_.empty(); });
                if (abort_ || work_.empty()) return;
                j = std::move(work_.front());
                work_.pop_front();
            }
            std::int64_t lines = 0;
            try {
                lines = count_block(*j, tallies_[w], stages_[w], decoded);
            } catch (...) {
                std::lock_guard lock(m_);
                if (!error_) error_ = std::current_exception();
                abort_ = true;
                work_cv_.notify_all();
                free_cv_.notify_all();
                return;
            }
            std::lock_guard lock(m_);
            block_lines_[j->seq] = lines;
            free_.push_back(std::move(j));
            free_cv_.notify_one();
        }
    }

    std::vector<Tally>& tallies_;
    std::vector<RecordStage>& stages_;
    const std::size_t capacity_;
    std::size_t made_ = 0;
    std::mutex m_;
    std::condition_variable work_cv_, free_cv_;
    std::deque<std::unique_ptr<Job>> work_;
    std::vector<std::unique_ptr<Job>> free_;
    bool closed_ = false, abort_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

using OpenInput = std::function<std::unique_ptr<InputSource>(std::size_t)>;

EngineResult run(std::size_t ninputs, const std::vector<std::string>& names, const OpenInput& open,
                 std::uint64_t bytes_total, GeoLocator* geo, const ProgressCallback& progress,
                 const EngineOptions& options) {
    unsigned workers = options.threads ? options.threads : std::thread::hardware_concurrency();
    if (workers == 0) workers = 1;
    std::vector<Tally> tallies;
    std::vector<RecordStage> stages;
    EngineResult result;
    {
        stages.resize(workers);
        for (RecordStage& st : stages) {
            st.window = options.window && options.window->bounded() ? options.window : nullptr;
            st.feed_timeline = options.timeline;
        }
        Pipeline pipe(workers, tallies, stages, options.full_report);
        std::uint64_t done_before = 0;
        try {
            bool failed = false;  // a worker failed: finish() reports it
            for (std::size_t i = 0; i < ninputs && !failed; ++i) {
                std::unique_ptr<InputSource> src = open(i);
                LineBlocks blocks(*src, options.block_bytes, options.max_line_bytes);
                for (;;) {
                    std::unique_ptr<Job> j = pipe.take_free();
                    if (!j) {
                        failed = true;
                        break;
                    }
                    if (!blocks.next(j->text, j->too_long)) {
                        pipe.give_back(std::move(j));
                        break;
                    }
                    pipe.submit(std::move(j), i);
                    ReadStatus st{done_before + src->stored_done(), bytes_total, i};
                    if (options.on_read) options.on_read(st);
                    if (progress)
                        progress(static_cast<std::int64_t>(st.bytes_done), static_cast<std::int64_t>(bytes_total),
                                 READING_TEXT);
                }
                done_before += src->stored_done();
            }
        } catch (...) {
            pipe.stop();
            throw;
        }
        pipe.finish();
        result.inputs.resize(ninputs);
        for (std::size_t i = 0; i < ninputs; ++i) result.inputs[i].name = names[i];
        for (std::size_t b = 0; b < pipe.block_lines_.size(); ++b) {
            InputResult& in = result.inputs[pipe.block_input_[b]];
            if (pipe.block_too_long_[b]) in.errors.push_back(in.lines + 1);
            in.lines += pipe.block_lines_[b];
        }
    }
    for (RecordStage& st : stages) {
        result.outside_window += st.outside;
        result.unreadable_time += st.unreadable;
        if (options.timeline) result.timeline.merge(st.timeline);
    }
    stages.clear();
    result.report = build_report(tallies, geo, progress, options.full_report,
                                 options.keep_sources ? &result.sources : nullptr);
    return result;
}

}  // namespace

EngineResult analyze_inputs(const std::vector<std::string>& paths, GeoLocator* geo, const ProgressCallback& progress,
                            const EngineOptions& options) {
    std::uint64_t total = 0;
    for (const std::string& p : paths) {
        std::error_code ec;
        if (p == "-" || !std::filesystem::is_regular_file(p, ec)) {
            total = 0;
            break;
        }
        total += std::filesystem::file_size(p, ec);
    }
    return run(
        paths.size(), paths, [&](std::size_t i) { return std::make_unique<InputSource>(paths[i]); }, total, geo,
        progress, options);
}

EngineResult analyze_bytes(std::string_view bytes, const std::string& name, GeoLocator* geo,
                           const ProgressCallback& progress, const EngineOptions& options) {
    return run(
        1, {name}, [&](std::size_t) { return std::make_unique<InputSource>(name, bytes); }, bytes.size(), geo,
        progress, options);
}

void attach_inputs(AnalysisReport& report, const std::vector<InputResult>& inputs, bool with_errors) {
    if (inputs.size() == 1) {
        report.source = inputs[0].name;
        if (with_errors) report.errors = inputs[0].errors;
        return;
    }
    std::vector<std::string> names, places;
    for (const InputResult& in : inputs) {
        names.push_back(in.name);
        for (std::int64_t e : in.errors) places.push_back(in.name + ":" + std::to_string(e));
    }
    report.sources = std::move(names);
    if (with_errors) report.error_places = std::move(places);
}

}  // namespace orvenlix
