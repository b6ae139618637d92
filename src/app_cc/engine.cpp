#include "engine.h"

#include "free_memory.h"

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

#include "field_scanner.h"
#include "line_blocks.h"
#include "record_view.h"
#include "report_builder.h"
#include "tally.h"
#include "text_utils.h"

namespace orvenlix {

namespace {

// A block of whole lines on its way from the reader to a worker, and then, as the events
// of its records, to the shards of their sources.
struct Job {
    ByteBuffer text;
    std::string decoded;                           // the text with ill-formed UTF-8 replaced, when it has any
    std::string_view view;                         // text or decoded: what the events point into
    std::vector<std::vector<SourceEvent>> events;  // by shard
    std::uint64_t seq = 0;
    std::uint32_t shards_left = 0;  // shards that have not taken their events yet
    bool too_long = false;
};

// What one worker does with a record besides counting it: the time window's filter and the
// timeline's observer (EngineOptions), with what they saw.
struct alignas(64) RecordStage {  // (one cache line apart: each thread writes its own)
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

// Counts the records of one block into `tally`, leaving the events of their
// sources in the job by shard; returns the number of lines.
std::int64_t count_block(Job& job, Tally& tally, RecordStage& stage) {
    tally.begin_block(job.seq);
    const auto shards = static_cast<std::uint32_t>(job.events.size());
    for (auto& ev : job.events) ev.clear();
    job.view = {};
    if (job.too_long) return 1;
    std::string_view text = job.text.view();
    assert(text.size() < (std::uint64_t{1} << 32));  // events hold 32-bit offsets into it
    const Ordinal base = job.seq << 32;
    std::int64_t line_no = 0;
    RecordView rec;
    ScannedLine line;
    bool decoded = false;
    FieldScanner scan(text);
    while (!scan.done()) {
        const std::size_t at = scan.offset();
        scan.next(line);
        if (!line.ascii && !decoded && valid_utf8_prefix(line.text) != line.text.size()) {
            // Ill-formed UTF-8: from this line on the block is read with it replaced. The lines
            // before were valid, so they read the same in the decoded text, at the same offsets.
            job.decoded.assign(text.substr(0, at));
            decode_utf8_append(job.decoded, text.substr(at), true);
            text = job.decoded;
            assert(text.size() < (std::uint64_t{1} << 32));
            decoded = true;
            scan = FieldScanner(text, at);
            continue;
        }
        if (read_record(line, rec) && stage.keep(rec)) {
            SourceEvent e = tally.add(rec, base | static_cast<Ordinal>(line_no));
            e.line_at = static_cast<std::uint32_t>(line.text.data() - text.data());
            e.line_len = static_cast<std::uint32_t>(line.text.size());
            if (!e.is_v4) {
                // (an empty text's view may point anywhere)
                e.key = rec.ip.empty() ? 0 : static_cast<std::uint32_t>(rec.ip.data() - text.data());
                e.text_len = static_cast<std::uint32_t>(rec.ip.size());
            }
            job.events[shard_of(rec, shards)].push_back(e);
        }
        ++line_no;
    }
    job.view = text;
    return line_no;
}

// Counts the events of one block's records in the shard of their sources.
void count_sources(const Job& job, std::size_t shard, Tally& tally) {
    const std::vector<SourceEvent>& ev = job.events[shard];
    // Sources' slots are asked for a few events ahead, so that they are in the cache by then.
    constexpr std::size_t AHEAD = 8;
    const std::size_t n = ev.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) tally.prefetch(ev[i + AHEAD]);
        if (i + AHEAD / 2 < n) tally.prefetch_source(ev[i + AHEAD / 2]);
        tally.add_source(ev[i], job.view, job.seq);
    }
}

// The reader (calling thread) hands blocks to the workers through a bounded queue. A
// worker counts a block's records and leaves their sources' events in it; then every
// worker takes the events of its own shard; the block goes back to the reader once the
// last shard has taken its events. Workers take their shard's events before new blocks.
class Pipeline {
public:
    Pipeline(unsigned workers, std::vector<Tally>& tallies, std::vector<RecordStage>& stages, bool full,
             KindNumbers& kinds, bool checksums)
        : tallies_(tallies), stages_(stages), shard_work_(workers), capacity_(2 * workers + 2), checksums_(checksums) {
        assert(workers > 0 && workers <= 0xFFFF);
        tallies_.resize(workers);
        for (Tally& t : tallies_) {
            t.full = full;
            t.kinds = &kinds;
        }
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
    Job* take_free() {
        std::unique_lock lock(m_);
        free_cv_.wait(lock, [&] { return abort_ || !free_.empty() || jobs_.size() < capacity_; });
        if (abort_) return nullptr;
        if (!free_.empty()) {
            Job* j = free_.back();
            free_.pop_back();
            return j;
        }
        jobs_.push_back(std::make_unique<Job>());
        jobs_.back()->events.resize(shard_work_.size());
        return jobs_.back().get();
    }
    void give_back(Job* j) {
        std::lock_guard lock(m_);
        free_.push_back(j);
        free_cv_.notify_one();
    }
    void submit(Job* j, std::size_t input) {
        std::lock_guard lock(m_);
        j->seq = block_lines_.size();
        block_lines_.push_back(0);
        block_input_.push_back(input);
        block_too_long_.push_back(j->too_long);
        block_sum_.push_back(0);
        work_.push_back(j);
        work_cv_.notify_all();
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
    std::vector<std::uint64_t> block_sum_;

private:
    void join() noexcept {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    void work(unsigned w) {
        for (;;) {
            Job* events = nullptr;  // a block whose events of shard w are to be counted
            Job* block = nullptr;   // a block to count
            {
                std::unique_lock lock(m_);
                work_cv_.wait(lock, [&] {
                    return abort_ || !shard_work_[w].empty() || !work_.empty() || (closed_ && counting_ == 0);
                });
                if (abort_) return;
                if (!shard_work_[w].empty()) {
                    events = shard_work_[w].front();
                    shard_work_[w].pop_front();
                } else if (!work_.empty()) {
                    block = work_.front();
                    work_.pop_front();
                    ++counting_;
                } else {
                    return;  // closed, and no block left that could bring events
                }
            }
            std::int64_t lines = 0;
            std::uint64_t sum = 0;
            try {
                if (events) {
                    count_sources(*events, w, tallies_[w]);
                } else {
                    lines = count_block(*block, tallies_[w], stages_[w]);
                    if (checksums_) sum = block_checksum(block->text.view());
                }
            } catch (...) {
                std::lock_guard lock(m_);
                if (!error_) error_ = std::current_exception();
                abort_ = true;
                work_cv_.notify_all();
                free_cv_.notify_all();
                return;
            }
            std::lock_guard lock(m_);
            if (events) {
                if (--events->shards_left == 0) release(events);
                continue;
            }
            --counting_;
            block_lines_[block->seq] = lines;
            block_sum_[block->seq] = sum;
            block->shards_left = 0;
            for (std::size_t k = 0; k < shard_work_.size(); ++k)
                if (!block->events[k].empty()) {
                    shard_work_[k].push_back(block);
                    ++block->shards_left;
                }
            if (block->shards_left == 0) release(block);
            work_cv_.notify_all();
        }
    }
    // Under the lock: `j` is done with.
    void release(Job* j) {
        free_.push_back(j);
        free_cv_.notify_one();
    }

    std::vector<Tally>& tallies_;
    std::vector<RecordStage>& stages_;
    std::vector<std::deque<Job*>> shard_work_;  // by shard: blocks whose events wait
    const std::size_t capacity_;
    const bool checksums_;  // only a second reading compares them
    std::vector<std::unique_ptr<Job>> jobs_;
    std::mutex m_;
    std::condition_variable work_cv_, free_cv_;
    std::deque<Job*> work_;
    std::vector<Job*> free_;
    std::size_t counting_ = 0;  // blocks being counted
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
    KindNumbers kinds;  // outlives the tallies that point to it
    std::vector<Tally> tallies;
    std::vector<RecordStage> stages;
    EngineResult result;
    {
        stages.resize(workers);
        for (RecordStage& st : stages) {
            st.window = options.window && options.window->bounded() ? options.window : nullptr;
            st.feed_timeline = options.timeline;
        }
        Pipeline pipe(workers, tallies, stages, options.full_report, kinds, options.keep_sources);
        std::uint64_t done_before = 0;
        try {
            bool failed = false;  // a worker failed: finish() reports it
            for (std::size_t i = 0; i < ninputs && !failed; ++i) {
                std::unique_ptr<InputSource> src = open(i);
                LineBlocks blocks(*src, std::min(options.block_bytes, MAX_BLOCK_BYTES),
                                  std::min(options.max_line_bytes, MAX_BLOCK_BYTES));
                for (;;) {
                    Job* j = pipe.take_free();
                    if (!j) {
                        failed = true;
                        break;
                    }
                    if (!blocks.next(j->text, j->too_long)) {
                        pipe.give_back(j);
                        break;
                    }
                    pipe.submit(j, i);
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
            in.checksum = chain_checksum(in.checksum, pipe.block_sum_[b]);
        }
    }
    for (RecordStage& st : stages) {
        result.outside_window += st.outside;
        result.unreadable_time += st.unreadable;
        if (options.timeline) result.timeline.merge(st.timeline);
    }
    stages.clear();
    give_back_free_memory();  // (what the tallies' tables left behind as they grew)
    result.report =
        build_report(tallies, geo, progress, options.full_report, options.keep_sources ? &result.sources : nullptr);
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
        1, {name}, [&](std::size_t) { return std::make_unique<InputSource>(name, bytes); }, bytes.size(), geo, progress,
        options);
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
