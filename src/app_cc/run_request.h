// One analysis as either front end asks for it (RunRequest: the inputs or the built-in
// sample, the time window, the locator, what its outputs will need, the worker threads), and
// run_analysis, the one call that runs it: the report with its inputs attached and, when an
// output needs it, the attack timeline in the report's type order. A run is cancelled through
// an atomic flag and reports typed progress (run_progress.h) that the front ends word.
// Threads: run_analysis on any one thread per call (the engine's workers live within the
// call); progress is reported on that thread; the cancel flag may be set from any thread.
// Throws what analyze_inputs throws, and Canceled once the flag is set (seen at the next
// progress report, or by the locator between its steps).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "allowlist.h"
#include "blocklist.h"
#include "engine.h"
#include "html_report.h"
#include "run_progress.h"
#include "time_window.h"
#include "timeline.h"

namespace orvenlix {

// The outputs a run's report will be made into; they decide what the engine builds.
struct RunOutputs {
    bool json = false, csv = false, blocklist = false, html = false, timeline = false, records = false;

    // The report's per-IP parts (ip_stats, the network maps …); the six summary lines need
    // none of them.
    bool need_full_report() const { return json || csv || blocklist || html; }
    // The per-minute timeline (the HTML page draws it too).
    bool need_timeline() const { return timeline || html; }
};

struct RunRequest {
    std::vector<std::string> inputs;  // analysed as one log in this order; "-": standard input
    bool sample = false;              // the built-in sample instead of the inputs
    TimeWindow window;                // only the records inside it (unbounded: every record)
    GeoLocator* locator = nullptr;    // null: no locations, every source unknown
    RunOutputs outputs;
    unsigned threads = 0;  // 0: one per core
    // The line numbers of lines too long to analyse go into the report's _errors.
    bool line_errors = false;
    const std::atomic<bool>* cancel = nullptr;  // set: the run stops with Canceled
    RunProgressCallback on_progress;            // may be empty
};

struct RunResult {
    EngineResult engine;                      // the report (inputs attached), per-input results, counts
    std::optional<TimelineSummary> timeline;  // when an output needs it; types in by_type order
};

// The engine's options for a request, without its callbacks: a second pass over the logs
// (the records') reads with the same window, block sizes and threads. They point to the
// request's window: the request must outlive them.
EngineOptions engine_options(const RunRequest& request);

RunResult run_analysis(const RunRequest& request);

// The inputs a report was made from, as attached by run_analysis: the paths in the order
// read, or the one name ("sample" for the built-in sample).
std::vector<std::string> report_inputs(const AnalysisReport& report);

// The HTML page's options for a report: its inputs named in the heading, when it was made
// ("" leaves it out), the allowlist's column (null: none), the block list written for the
// report with its format key and path (null: no summary of it) and the timeline (null:
// none).
HtmlReportOptions html_options(const AnalysisReport& report, std::string generated, const Allowlist* allow,
                               const Blocklist* blocklist, std::string blocklist_format, std::string blocklist_path,
                               const TimelineSummary* timeline);

}  // namespace orvenlix
