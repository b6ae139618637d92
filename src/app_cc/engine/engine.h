// The streaming analysis engine: reads one or more inputs (a rotated set, in the order
// given) once, in bounded blocks, counts every record on worker threads and merges their
// tallies into the report. Memory grows with the distinct keys of the log, not with its
// length. The report is the same, byte for byte, whatever the number of threads.
// Threads: any one thread per call; the calling thread reads (and, for a compressed input
// with more than one worker, is one of the workers), the call starts the others and joins
// them before it returns. Callbacks run on the calling thread. Throws InputError (damaged compressed
// input), std::system_error (file errors), and whatever the locator or a callback throws
// (Canceled from a progress callback stops the run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_cc/report/analysis_report.h"
#include "app_geo/geo_types.h"
#include "app_cc/input/input_source.h"
#include "app_cc/engine/report_builder.h"
#include "app_cc/input/time_window.h"
#include "app_cc/report/timeline.h"

namespace orvenlix {

// Where reading stands, after each block.
struct ReadStatus {
    std::uint64_t bytes_done = 0;   // of the inputs as stored
    std::uint64_t bytes_total = 0;  // 0 when unknown (standard input)
    std::size_t input = 0;          // index of the input being read
};

inline constexpr std::size_t MAX_BLOCK_BYTES = std::size_t{1} << 30;

struct EngineOptions {
    // Workers that count; 0: std::thread::hardware_concurrency(). Inflating a compressed
    // input costs about half as much as counting it: with more than one worker the calling
    // thread, which reads, then is one of them, so no more threads are busy than this.
    unsigned threads = 0;
    // Both at most MAX_BLOCK_BYTES (larger values are taken as that): a block's records are
    // addressed with 32-bit offsets, and a decoded block can be three times its bytes.
    std::size_t block_bytes = 1u << 20;      // usual size of a block of lines
    std::size_t max_line_bytes = 64u << 20;  // a longer line is an error by its number
    std::function<void(const ReadStatus&)> on_read;
    // False builds the report without the parts that grow with the log's distinct IPs and
    // challenge records (ip_stats, review_ips, nat_risk_ips, flood_counts and the network
    // maps net16 and net24 stay empty),
    // for a caller that shows only the summary.
    bool full_report = true;
    // Keep every source's final state (EngineResult::sources), e.g. for a second pass that
    // annotates the records.
    bool keep_sources = false;
    // Only the records whose time lies in this window are analysed; the others are counted
    // (EngineResult::outside_window / unreadable_time). Null or unbounded: every record.
    const TimeWindow* window = nullptr;
    // Feeds every analysed record to a per-minute timeline (EngineResult::timeline).
    bool timeline = false;
};

// What became of one input: its numbers (from 1, per input) of the lines that could not
// be read as a record, and its number of lines.
struct InputResult {
    std::string name;
    std::vector<std::int64_t> errors;
    std::int64_t lines = 0;
    // The blocks' checksums chained in order (line_blocks.h): what a second reading must
    // find again. Taken only with EngineOptions::keep_sources (0 otherwise).
    std::uint64_t checksum = 0;
};

struct EngineResult {
    AnalysisReport report;
    std::vector<InputResult> inputs;
    SourceStates sources;  // with EngineOptions::keep_sources
    // With EngineOptions::timeline: the analysed records per minute. The workers' parts are
    // merged in worker order, so its types' order is not the log's: order_types_like
    // (timeline.h) puts a summary's types in the report's by_type order.
    Timeline timeline;
    std::int64_t outside_window = 0;   // records left out by the window
    std::int64_t unreadable_time = 0;  // records left out by the window: time not readable
};

// What feeding an input reports as it reads: the callbacks (either may be empty), and the
// bytes of the inputs read before this one and of all of them (0: unknown).
struct ReadProgress {
    std::function<void(const ReadStatus&)> on_read;
    ProgressCallback progress;
    std::uint64_t done_before = 0;
    std::uint64_t bytes_total = 0;
};

// An analysis that goes on (a followed log, say): inputs and appended lines are counted as
// they come, into the same tallies, and a result for everything counted so far can be made
// at any time without ending it. Memory grows with the distinct keys, as in analyze_inputs,
// not with the lines fed. The blocks of all feeds are numbered in one sequence, so a result
// is the one analyze_inputs gives over the same bytes in the same order.
// One thread at a time; each feed starts its workers and joins them before it returns.
// Throws as analyze_inputs.
class EngineSession {
public:
    // `names`: the inputs that lines are fed as, by index. EngineOptions::on_read is not used
    // (feed_input takes its own).
    EngineSession(std::vector<std::string> names, const EngineOptions& options);
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Reads `src` to its end as input `input`.
    void feed_input(InputSource& src, std::size_t input, const ReadProgress& read = {});
    // Counts `text` as further lines of input `input` (a last line without its end counts as
    // a whole line: the caller holds back a line still being written).
    void feed_lines(std::string_view text, std::size_t input);
    // Counts one line of input `input` that was too long to hold (its number joins the
    // input's errors).
    void feed_too_long(std::size_t input);

    // The inputs' names, lines and errors so far.
    const std::vector<InputResult>& inputs() const noexcept;
    // The records analysed so far (a snapshot's report.total).
    std::int64_t total() const noexcept;
    // The result for everything fed so far, read from the counts as they are (no copy of
    // them is made); the session goes on.
    EngineResult snapshot(GeoLocator* geo = nullptr, const ProgressCallback& progress = {}) const;
    // The same result, made at the cost of what changed: `last_rows` hands back (taken) the
    // per-IP rows of the result this call gave last, as it gave them; the row of a source
    // that got no records since is taken over, and only the other rows are made. Rows not
    // so handed back (none, or changed) are made again. Its timeline is left empty (no copy
    // of the counts per minute): timeline_summary gives the summary of the same records.
    EngineResult snapshot_reusing(IpRows&& last_rows, GeoLocator* geo = nullptr, const ProgressCallback& progress = {});
    // With EngineOptions::timeline: the timeline of everything fed so far, its windows' top
    // sources named from the sources counted, as timeline_of_run names them from a result's
    // per-IP table (its types not yet in the report's order: order_types_like; past the
    // columns' number, equal counts settled by `first_seen`, see Timeline::summary). Much
    // cheaper than a snapshot: what an alert needs before the outputs are made.
    TimelineSummary timeline_summary(const TimelineOptions& options = {}, const CountMap* first_seen = nullptr) const;
    // The result, ending the session: its counts are taken, not copied. Nothing may be
    // called after it.
    EngineResult finish(GeoLocator* geo = nullptr, const ProgressCallback& progress = {});

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The progress text of the reading phase.
inline constexpr const char* READING_TEXT = "读取日志…";

// Analyses the inputs ("-": standard input) as one log. Progress: "读取日志…" with bytes
// done of the total (0 when unknown) while reading, then the location texts, then
// "分析完成".
EngineResult analyze_inputs(const std::vector<std::string>& paths, GeoLocator* geo = nullptr,
                            const ProgressCallback& progress = {}, const EngineOptions& options = {});

// The same over a text held in memory (e.g. the built-in sample), named `name`.
EngineResult analyze_bytes(std::string_view bytes, const std::string& name, GeoLocator* geo = nullptr,
                           const ProgressCallback& progress = {}, const EngineOptions& options = {});

// The run's per-minute timeline (EngineOptions::timeline), its windows' top sources named
// from the report's per-IP table, its types in the report's by_type order.
TimelineSummary timeline_of_run(const EngineResult& run, const TimelineOptions& options = {});

// Adds what the run read to the report: for one input `_source` is its name and `_errors`
// its line numbers; for several, `_source` lists the names and `_errors` holds texts
// "NAME:LINE". with_errors false leaves `_errors` unset.
void attach_inputs(AnalysisReport& report, const std::vector<InputResult>& inputs, bool with_errors);

}  // namespace orvenlix
