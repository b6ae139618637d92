/*
 * Runs one analysis from a front end's RunRequest and derives the options that its outputs need.
 * run_analysis builds EngineOptions from the request and wraps the request's locator so that its
 * work is reported as the locating phase. It sends reading, locating and aggregating progress
 * through one callback, which throws Canceled once the flag is set. After the engine returns, the
 * inputs are attached to the report and, when an output asks for it, the timeline is built.
 */
#include "run_request.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "log_record.h"

namespace orvenlix {

// Only plain settings are copied here; run_analysis adds on_read. keep_sources follows the records
// output alone.
EngineOptions engine_options(const RunRequest& request) {
    EngineOptions options;
    options.threads = request.threads;
    options.full_report = request.outputs.need_full_report();
    options.timeline = request.outputs.need_timeline();
    options.keep_sources = request.outputs.records;
    options.window = &request.window;
    return options;
}

namespace {

// Passes the report's location query to the run's locator, reporting it as the locating
// phase (distinct addresses: none at first, then as the locator counts them, all at the end)
// and stopping it once `canceled` says so.
class ReportingLocator final : public GeoLocator {
public:
    // Only references are held; report and canceled are locals of run_analysis, which outlive this
    // object because it is declared after them in the same call.
    ReportingLocator(GeoLocator& inner, const RunProgressCallback& report, const CancelCheck& canceled)
        : inner_(inner), report_(report), canceled_(canceled) {}

    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return pass<GeoMap>(ips, options,
                            [this](const auto& list, const GeoQueryOptions& o) { return inner_.query(list, o); });
    }
    GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return pass<GeoAnswers>(ips, options,
                                [this](const auto& list, const GeoQueryOptions& o) { return inner_.locate(list, o); });
    }

private:
    // Both queries take this path. The caller's own progress and cancel check stay in force beside
    // the run's, and the lambdas' reference to `options` stays valid for the whole call.
    template <class Result, class Ask>
    Result pass(const std::vector<std::string>& ips, const GeoQueryOptions& options, const Ask& ask) {
        const auto total = static_cast<std::int64_t>(ips.size());
        report(0, total);
        GeoQueryOptions passed = options;
        // The inner locator's own total (`all`) is passed to the caller but not reported; the
        // phase counts the addresses handed in.
        passed.progress = [this, &options, total](std::int64_t done, std::int64_t all, const std::string& text) {
            if (options.progress) options.progress(done, all, text);
            report(done, total);
        };
        passed.canceled = [this, &options] { return (options.canceled && options.canceled()) || canceled_(); };
        Result out = ask(ips, passed);
        report(total, total);  // every address was tried
        return out;
    }
    void report(std::int64_t done, std::int64_t total) const {
        // done is clamped: an inner count of 12 over 10 addresses is reported as 10 of 10.
        report_({RunPhase::locating, std::min(done, total), total, 0});
    }

    GeoLocator& inner_;
    const RunProgressCallback& report_;
    const CancelCheck& canceled_;
};

}  // namespace

RunResult run_analysis(const RunRequest& request) {
    const std::atomic<bool>* cancel = request.cancel;
    const CancelCheck canceled = [cancel] { return cancel && cancel->load(); };
    // Every report goes through here: a set flag stops the run at the next one.
    const RunProgressCallback report = [&request, &canceled](const RunProgress& p) {
        // The check comes before forwarding, so the front end never sees progress after the flag
        // is set.
        if (canceled()) throw Canceled();
        if (request.on_progress) request.on_progress(p);
    };
    EngineOptions options = engine_options(request);
    options.on_read = [&report](const ReadStatus& st) {
        report({RunPhase::reading, static_cast<std::int64_t>(st.bytes_done), static_cast<std::int64_t>(st.bytes_total),
                st.input});
    };
    // Without a locator, the engine gets null and no locating phase is reported.
    std::optional<ReportingLocator> locating;
    if (request.locator) locating.emplace(*request.locator, report, canceled);
    GeoLocator* locator = locating ? &*locating : nullptr;
    RunResult out;
    out.engine = request.sample ? analyze_bytes(SAMPLE_LOG, "sample", locator, {}, options)
                                : analyze_inputs(request.inputs, locator, {}, options);
    AnalysisReport& result = out.engine.report;
    // This is the last report and so the last point at which a set flag ends the run with
    // Canceled.
    report({RunPhase::aggregating, result.total, result.total, 0});
    attach_inputs(result, out.engine.inputs, request.line_errors);
    if (options.timeline) out.timeline = timeline_of_run(out.engine);
    return out;
}

// Prefers the list of paths, then the single name; a report with neither gives an empty list.
std::vector<std::string> report_inputs(const AnalysisReport& report) {
    if (report.sources) return *report.sources;
    if (report.source) return {*report.source};
    return {};
}

HtmlReportOptions html_options(const AnalysisReport& report, std::string generated, const Allowlist* allow,
                               const Blocklist* blocklist, std::string blocklist_format, std::string blocklist_path,
                               const TimelineSummary* timeline) {
    HtmlReportOptions options;
    options.inputs = report_inputs(report);
    options.generated = std::move(generated);
    options.allow = allow;
    if (blocklist) {
        options.blocklist = blocklist;
        options.blocklist_format = std::move(blocklist_format);
        options.blocklist_path = std::move(blocklist_path);
    }
    options.timeline = timeline;
    return options;
}

}  // namespace orvenlix
