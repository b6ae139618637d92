#include "app_cc/engine/engine.h"

#include "app_cc/engine/free_memory.h"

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
#include <unordered_map>

#include "app_cc/input/field_scanner.h"
#include "app_cc/input/line_blocks.h"
#include "app_cc/input/record_view.h"
#include "app_cc/engine/report_builder.h"
#include "app_cc/engine/tally.h"
#include "app_cc/rules/text_utils.h"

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
        if (feed_timeline)
            timeline.add(r.time, r.type, r.ip,
                         r.ip.empty() ? 0
                         : r.ip_is_v4 ? source_hash_v4(r.ip_v4)
                                      : source_hash(r.ip));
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

// The calling thread reads: it fills a free block whenever there is one and the input goes
// on, and hands it to the workers, one per tally. A worker counts a block's records and
// leaves their sources' events in it; then every worker takes the events of its own shard;
// the block is free again once the last shard has taken its events. Workers take their
// shard's events before new blocks.
// Reading plain bytes costs little, and the reader mostly waits for a free block beside
// the workers. Inflating costs about half as much as counting: then the reader is worker 0
// (`reader_counts`) and counts whenever it cannot read, so the run keeps no more threads
// busy than it has tallies, its inflating among them (a third busy thread on two cores would
// leave the inflating, which nothing else can do, a share of a core that slows the run).
class Pipeline {
public:
    // The blocks are numbered from `first_seq` on (a session's earlier feeds had the ones
    // before).
    // Blocks get checksums only with `checksums` (a second reading compares them).
    Pipeline(std::vector<Tally>& tallies, std::vector<RecordStage>& stages, std::uint64_t first_seq, bool checksums,
             bool reader_counts)
        : tallies_(tallies),
          stages_(stages),
          shard_work_(tallies.size()),
          capacity_(2 * tallies.size() + 2),
          first_seq_(first_seq),
          checksums_(checksums),
          reader_counts_(reader_counts) {
        const std::size_t workers = tallies.size();
        assert(workers > 0 && workers <= 0xFFFF);
        assert(stages_.size() == workers);
        try {
            for (std::size_t w = reader_counts ? 1 : 0; w < workers; ++w) threads_.emplace_back([this, w] { work(w); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Pipeline() { stop(); }

    // Runs the calling thread as the reader of input `input` (and as worker 0 when the
    // reader counts): `fill` fills a block (false: the input has ended), `after` is told of
    // each block handed on. Returns once the input is read (and, when the reader counts,
    // every block counted) or the run was aborted; throws what `fill` and `after` throw (a
    // count's failure is kept for finish()).
    void lead(std::size_t input, const std::function<bool(Job&)>& fill, const std::function<void()>& after) {
        bool reading = true;
        for (;;) {
            Job* to_fill = nullptr;
            Task task;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] {
                    return abort_ || (reading && can_take_free()) || (reader_counts_ ? has_task(0) : !reading);
                });
                if (abort_) return;
                if (reading && can_take_free()) {
                    to_fill = take_free();
                } else if (!reader_counts_ || !take_task(0, task)) {
                    return;  // read to the end, and nothing left that could bring work
                }
            }
            if (!to_fill) {
                run(0, task);
                continue;
            }
            if (!fill(*to_fill)) {
                std::lock_guard lock(m_);
                free_.push_back(to_fill);
                reading = false;
                closed_ = true;
                cv_.notify_all();
                continue;
            }
            submit(to_fill, input);
            if (after) after();
        }
    }
    // Waits for the started workers to finish; rethrows a worker's failure.
    void finish() {
        join();
        if (error_) std::rethrow_exception(error_);
    }
    void stop() noexcept {
        {
            std::lock_guard lock(m_);
            abort_ = true;
            cv_.notify_all();
        }
        join();
    }

    std::vector<std::int64_t> block_lines_;
    std::vector<std::size_t> block_input_;
    std::vector<bool> block_too_long_;
    std::vector<std::uint64_t> block_sum_;

private:
    // What a worker does next: count the events of its shard of a block, or a block.
    struct Task {
        Job* events = nullptr;
        Job* block = nullptr;
    };

    void join() noexcept {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Under the lock.
    bool can_take_free() const noexcept { return !free_.empty() || jobs_.size() < capacity_; }
    bool has_task(std::size_t w) const noexcept {
        return !shard_work_[w].empty() || !work_.empty() || (closed_ && counting_ == 0);
    }
    Job* take_free() {
        if (!free_.empty()) {
            Job* j = free_.back();
            free_.pop_back();
            return j;
        }
        jobs_.push_back(std::make_unique<Job>());
        jobs_.back()->events.resize(shard_work_.size());
        return jobs_.back().get();
    }
    // Takes worker w's next task; false when there is none and none can come.
    bool take_task(std::size_t w, Task& task) {
        if (!shard_work_[w].empty()) {
            task.events = shard_work_[w].front();
            shard_work_[w].pop_front();
        } else if (!work_.empty()) {
            task.block = work_.front();
            work_.pop_front();
            ++counting_;
        } else {
            return false;  // closed, and no block left that could bring events
        }
        return true;
    }
    void submit(Job* j, std::size_t input) {
        std::lock_guard lock(m_);
        j->seq = first_seq_ + block_lines_.size();
        block_lines_.push_back(0);
        block_input_.push_back(input);
        block_too_long_.push_back(j->too_long);
        block_sum_.push_back(0);
        work_.push_back(j);
        cv_.notify_all();
    }
    void work(std::size_t w) {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return abort_ || has_task(w); });
                if (abort_ || !take_task(w, task)) return;
            }
            run(w, task);
        }
    }
    // Runs a task of worker w; a failure aborts the run and is kept for finish().
    void run(std::size_t w, const Task& task) {
        std::int64_t lines = 0;
        std::uint64_t sum = 0;
        try {
            if (task.events) {
                count_sources(*task.events, w, tallies_[w]);
            } else {
                lines = count_block(*task.block, tallies_[w], stages_[w]);
                if (checksums_) sum = block_checksum(task.block->text.view());
            }
        } catch (...) {
            std::lock_guard lock(m_);
            if (!error_) error_ = std::current_exception();
            abort_ = true;
            cv_.notify_all();
            return;
        }
        std::lock_guard lock(m_);
        if (Job* events = task.events) {
            if (--events->shards_left == 0) release(events);
            return;
        }
        Job* block = task.block;
        --counting_;
        block_lines_[block->seq - first_seq_] = lines;
        block_sum_[block->seq - first_seq_] = sum;
        block->shards_left = 0;
        for (std::size_t k = 0; k < shard_work_.size(); ++k)
            if (!block->events[k].empty()) {
                shard_work_[k].push_back(block);
                ++block->shards_left;
            }
        if (block->shards_left == 0) release(block);
        cv_.notify_all();
    }
    // Under the lock: `j` is done with.
    void release(Job* j) {
        free_.push_back(j);
        cv_.notify_all();
    }

    std::vector<Tally>& tallies_;
    std::vector<RecordStage>& stages_;
    std::vector<std::deque<Job*>> shard_work_;  // by shard: blocks whose events wait
    const std::size_t capacity_;
    const std::uint64_t first_seq_;
    const bool checksums_;
    const bool reader_counts_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::mutex m_;
    std::condition_variable cv_;  // any change a waiting thread may be waiting for
    std::deque<Job*> work_;
    std::vector<Job*> free_;
    std::size_t counting_ = 0;  // blocks being counted
    bool closed_ = false, abort_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// The bytes of `text` up to a line end near `most` bytes in: the last line end within
// them, else the first after them, else all of it.
std::size_t lines_piece(std::string_view text, std::size_t most) {
    if (text.size() <= most) return text.size();
    const std::size_t last = text.rfind('\n', most - 1);
    if (last != std::string_view::npos) return last + 1;
    const std::size_t next = text.find('\n', most);
    return next == std::string_view::npos ? text.size() : next + 1;
}

}  // namespace

struct EngineSession::State {
    EngineOptions options;
    KindNumbers kinds;  // outlives the tallies that point to it
    std::vector<Tally> tallies;
    std::vector<RecordStage> stages;
    std::vector<InputResult> inputs;
    std::uint64_t next_seq = 0;  // the number of the next block
    RowCarry carry;              // the rows of the last snapshot_reusing
    // With options.timeline: the workers' timelines in one, their counts moved into it after
    // each feed (they keep only their types), so a look costs what the feed read.
    Timeline timeline;

    // Runs the workers over the blocks `fill` gives (false: no more) as input `input`;
    // `after` is told of each block handed on. `costly`: filling a block costs about as much
    // as counting part of it (inflating), so with more than one worker this thread is one
    // of them (Pipeline).
    void pump(std::size_t input, const std::function<bool(Job&)>& fill, const std::function<void()>& after = {},
              bool costly = false) {
        Pipeline pipe(tallies, stages, next_seq, options.keep_sources, costly && tallies.size() > 1);
        try {
            pipe.lead(input, fill, after);
        } catch (...) {
            pipe.stop();
            take_timelines();
            throw;
        }
        try {
            pipe.finish();
        } catch (...) {
            take_timelines();
            throw;
        }
        take_timelines();
        next_seq += pipe.block_lines_.size();
        InputResult& in = inputs[input];
        for (std::size_t b = 0; b < pipe.block_lines_.size(); ++b) {
            if (pipe.block_too_long_[b]) in.errors.push_back(in.lines + 1);
            in.lines += pipe.block_lines_[b];
            in.checksum = chain_checksum(in.checksum, pipe.block_sum_[b]);
        }
    }

    // Moves what the workers' timelines counted into `timeline`, its types in the order that
    // merging the workers' whole timelines in worker order gives (a run's order).
    void take_timelines() {
        if (!options.timeline) return;
        std::vector<Timeline*> parts;
        for (RecordStage& st : stages) parts.push_back(&st.timeline);
        timeline.take_counts(parts);
    }

    // A result for everything fed so far; with `carry`, the rows it kept that still hold
    // are taken over, and the timeline is left out (timeline_summary reads it in place).
    EngineResult snapshot(GeoLocator* geo, const ProgressCallback& progress, RowCarry* carry) const {
        EngineResult r;
        r.inputs = inputs;
        for (const RecordStage& st : stages) {
            r.outside_window += st.outside;
            r.unreadable_time += st.unreadable;
        }
        if (options.timeline && !carry) r.timeline = timeline;
        const auto threads = static_cast<unsigned>(tallies.size());  // (a tally per worker)
        r.report = build_report_kept(tallies, geo, progress, options.full_report,
                                     options.keep_sources ? &r.sources : nullptr, threads, carry);
        return r;
    }
};

EngineSession::EngineSession(std::vector<std::string> names, const EngineOptions& options)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.options = options;
    s.options.on_read = nullptr;  // (feed_input reports its own reading)
    s.options.block_bytes = std::min(options.block_bytes, MAX_BLOCK_BYTES);
    s.options.max_line_bytes = std::min(options.max_line_bytes, MAX_BLOCK_BYTES);
    unsigned workers = options.threads ? options.threads : std::thread::hardware_concurrency();
    if (workers == 0) workers = 1;
    s.tallies.resize(workers);
    for (Tally& t : s.tallies) {
        t.full = options.full_report;
        t.kinds = &s.kinds;
    }
    s.stages.resize(workers);
    for (RecordStage& st : s.stages) {
        st.window = options.window && options.window->bounded() ? options.window : nullptr;
        st.feed_timeline = options.timeline;
    }
    s.inputs.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) s.inputs[i].name = std::move(names[i]);
}

EngineSession::~EngineSession() = default;

void EngineSession::feed_input(InputSource& src, std::size_t input, const ReadProgress& read) {
    assert(s_ && input < s_->inputs.size());
    LineBlocks blocks(src, s_->options.block_bytes, s_->options.max_line_bytes);
    s_->pump(
        input, [&](Job& j) { return blocks.next(j.text, j.too_long); },
        [&] {
            if (!read.on_read && !read.progress) return;
            const ReadStatus st{read.done_before + src.stored_done(), read.bytes_total, input};
            if (read.on_read) read.on_read(st);
            if (read.progress)
                read.progress(static_cast<std::int64_t>(st.bytes_done), static_cast<std::int64_t>(st.bytes_total),
                              READING_TEXT);
        },
        src.format() != InputFormat::plain);
}

void EngineSession::feed_lines(std::string_view text, std::size_t input) {
    assert(s_ && input < s_->inputs.size());
    if (text.empty()) return;
    s_->pump(input, [&](Job& j) {
        if (text.empty()) return false;
        const std::size_t n = lines_piece(text, s_->options.block_bytes);
        j.text.assign(text.substr(0, n));
        j.too_long = false;
        text.remove_prefix(n);
        return true;
    });
}

void EngineSession::feed_too_long(std::size_t input) {
    assert(s_ && input < s_->inputs.size());
    bool given = false;
    s_->pump(input, [&](Job& j) {
        if (given) return false;
        j.text.clear();
        j.too_long = given = true;
        return true;
    });
}

const std::vector<InputResult>& EngineSession::inputs() const noexcept { return s_->inputs; }

std::int64_t EngineSession::total() const noexcept {
    std::int64_t n = 0;
    for (const Tally& t : s_->tallies) n += t.total;
    return n;
}

EngineResult EngineSession::snapshot(GeoLocator* geo, const ProgressCallback& progress) const {
    assert(s_);
    return s_->snapshot(geo, progress, nullptr);
}

EngineResult EngineSession::snapshot_reusing(IpRows&& last_rows, GeoLocator* geo, const ProgressCallback& progress) {
    assert(s_);
    s_->carry.give_back(std::move(last_rows));
    return s_->snapshot(geo, progress, &s_->carry);
}

TimelineSummary EngineSession::timeline_summary(const TimelineOptions& options, const CountMap* first_seen) const {
    assert(s_ && s_->options.timeline);
    // The sources counted name the windows' top ones, as the per-IP table has them: the
    // non-empty texts first, then the IPv4 addresses (only the wanted ones are written out).
    const auto names = [this](std::unordered_map<std::uint64_t, std::string>& wanted) {
        for (const Tally& t : s_->tallies)
            for (std::size_t i = 0; i < t.source_key.size(); ++i)
                if (!t.source_is_v4[i])
                    if (const std::string_view text = t.text_sources.keys()[t.source_key[i]]; !text.empty())
                        if (auto f = wanted.find(source_hash(text)); f != wanted.end() && f->second.empty())
                            f->second = text;
        for (const Tally& t : s_->tallies)
            for (std::size_t i = 0; i < t.source_key.size(); ++i)
                if (t.source_is_v4[i])
                    if (auto f = wanted.find(source_hash_v4(t.source_key[i])); f != wanted.end() && f->second.empty())
                        f->second = v4_text(t.source_key[i]);
    };
    return s_->timeline.summary_named_by(options, names, first_seen);
}

EngineResult EngineSession::finish(GeoLocator* geo, const ProgressCallback& progress) {
    assert(s_);
    const std::unique_ptr<State> s = std::move(s_);
    EngineResult r;
    r.inputs = std::move(s->inputs);
    for (RecordStage& st : s->stages) {
        r.outside_window += st.outside;
        r.unreadable_time += st.unreadable;
    }
    s->take_timelines();  // (each feed took them already)
    r.timeline = std::move(s->timeline);
    s->stages.clear();
    give_back_free_memory();  // (what the tallies' tables left behind as they grew)
    const auto threads = static_cast<unsigned>(s->tallies.size());  // (a tally per worker)
    r.report = build_report(s->tallies, geo, progress, s->options.full_report,
                            s->options.keep_sources ? &r.sources : nullptr, threads);
    return r;
}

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
    EngineSession session(paths, options);
    ReadProgress read{options.on_read, progress, 0, total};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        InputSource src(paths[i]);
        session.feed_input(src, i, read);
        read.done_before += src.stored_done();
    }
    return session.finish(geo, progress);
}

EngineResult analyze_bytes(std::string_view bytes, const std::string& name, GeoLocator* geo,
                           const ProgressCallback& progress, const EngineOptions& options) {
    EngineSession session({name}, options);
    InputSource src(name, bytes);
    session.feed_input(src, 0, {options.on_read, progress, 0, bytes.size()});
    return session.finish(geo, progress);
}

TimelineSummary timeline_of_run(const EngineResult& run, const TimelineOptions& options) {
    std::vector<std::string_view> names;
    names.reserve(run.report.ip_stats.size());
    for (const auto& entry : run.report.ip_stats) names.push_back(entry.first);
    TimelineSummary timeline = run.timeline.summary(options, names, &run.report.by_type);
    order_types_like(timeline, run.report.by_type);
    return timeline;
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
