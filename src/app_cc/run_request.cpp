#include "run_request.h"

#include <string_view>
#include <utility>

#include "log_record.h"

namespace orvenlix {

EngineOptions engine_options(const RunRequest& request) {
    EngineOptions options;
    options.threads = request.threads;
    options.full_report = request.outputs.need_full_report();
    options.timeline = request.outputs.need_timeline();
    options.keep_sources = request.outputs.records;
    options.window = &request.window;
    return options;
}

RunResult run_analysis(const RunRequest& request) {
    const std::atomic<bool>* cancel = request.cancel;
    const auto canceled = [cancel] { return cancel && cancel->load(); };
    EngineOptions options = engine_options(request);
    options.canceled = canceled;
    if (cancel || request.on_progress)
        options.on_progress = [&request, &canceled](const RunProgress& p) {
            if (canceled()) throw Canceled();
            if (request.on_progress) request.on_progress(p);
        };
    RunResult out;
    out.engine = request.sample ? analyze_bytes(SAMPLE_LOG, "sample", request.locator, {}, options)
                                : analyze_inputs(request.inputs, request.locator, {}, options);
    AnalysisReport& report = out.engine.report;
    attach_inputs(report, out.engine.inputs, request.line_errors);
    if (options.timeline) {
        // The windows' top sources are named from the per-IP table.
        std::vector<std::string_view> names;
        names.reserve(report.ip_stats.size());
        for (const auto& entry : report.ip_stats) names.push_back(entry.first);
        out.timeline = out.engine.timeline.summary({}, names);
        order_types_like(*out.timeline, report.by_type);
    }
    return out;
}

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
