// One run as a front end hands it to the core: typed progress in phase order, the cancel
// flag, and what the asked outputs make the engine build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "run_request.h"
#include "test_util.h"

namespace orvenlix {
namespace {

using test::TempDir;
using test::varied_log;
using test::write_file;

// Reports each address of a query as done, one by one; optionally runs `during` first.
class CountingLocator final : public GeoLocator {
public:
    std::function<void(const GeoQueryOptions&)> during;
    bool saw_cancel = false;
    std::int64_t asked = 0;  // addresses of the last query

    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        if (during) during(options);
        saw_cancel = options.canceled && options.canceled();
        const auto n = asked = static_cast<std::int64_t>(ips.size());
        for (std::int64_t k = 1; k <= n; ++k)
            if (options.progress) options.progress(k, n, "（" + std::to_string(k) + "）");
        return {};
    }
};

struct Logged {
    std::filesystem::path path;
    std::int64_t bytes = 0;
};

Logged log_file(const TempDir& dir, std::size_t lines) {
    const std::string text = varied_log(lines);
    write_file(dir / "a.log", text);
    return {dir / "a.log", static_cast<std::int64_t>(text.size())};
}

TEST(RunRequest, ProgressComesTypedInPhaseOrderOnTheCallingThread) {
    TempDir dir;
    const Logged log = log_file(dir, 2000);
    CountingLocator locator;
    std::vector<RunProgress> seen;
    const auto caller = std::this_thread::get_id();
    RunRequest request;
    request.inputs = {log.path.string()};
    request.locator = &locator;
    request.on_progress = [&](const RunProgress& p) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(p);
    };
    const RunResult result = run_analysis(request);
    const AnalysisReport& report = result.engine.report;

    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].phase, seen[i].phase) << i;
    // Reading counts the stored bytes, locating the distinct sources, aggregating records.
    EXPECT_EQ(seen.front().phase, RunPhase::reading);
    const auto last_of = [&seen](RunPhase phase) {
        const RunProgress* last = nullptr;
        for (const RunProgress& p : seen)
            if (p.phase == phase) last = &p;
        return last;
    };
    ASSERT_TRUE(last_of(RunPhase::reading));
    EXPECT_EQ(last_of(RunPhase::reading)->done, log.bytes);
    EXPECT_EQ(last_of(RunPhase::reading)->total, log.bytes);
    const auto first_locating =
        std::find_if(seen.begin(), seen.end(), [](const RunProgress& p) { return p.phase == RunPhase::locating; });
    ASSERT_NE(first_locating, seen.end());
    EXPECT_EQ(first_locating->done, 0);
    ASSERT_GT(locator.asked, 0);
    EXPECT_EQ(first_locating->total, locator.asked);
    std::int64_t before = 0;
    for (auto p = first_locating; p != seen.end() && p->phase == RunPhase::locating; ++p) {
        EXPECT_GE(p->done, before);
        before = p->done;
    }
    EXPECT_EQ(last_of(RunPhase::locating)->done, locator.asked);
    EXPECT_EQ(seen.back().phase, RunPhase::aggregating);
    EXPECT_EQ(seen.back().done, report.total);
    EXPECT_EQ(seen.back().total, report.total);

    // Without a locator there is no locating phase.
    request.locator = nullptr;
    seen.clear();
    run_analysis(request);
    EXPECT_FALSE(last_of(RunPhase::locating));
}

TEST(RunRequest, TheCancelFlagStopsTheRun) {
    TempDir dir;
    const Logged log = log_file(dir, 500);
    std::atomic<bool> cancel{false};
    RunRequest request;
    request.inputs = {log.path.string()};
    request.cancel = &cancel;

    // Set before: the first report stops it, even without a progress callback.
    cancel = true;
    EXPECT_THROW(run_analysis(request), Canceled);

    // Set while the sources are located: the locator is told, and the run stops.
    cancel = false;
    CountingLocator locator;
    locator.during = [&cancel](const GeoQueryOptions&) { cancel = true; };
    request.locator = &locator;
    EXPECT_THROW(run_analysis(request), Canceled);
    EXPECT_TRUE(locator.saw_cancel);

    // Never set: the run ends.
    cancel = false;
    locator.during = nullptr;
    EXPECT_EQ(run_analysis(request).engine.report.total, 500);
}

TEST(RunRequest, TheOutputsDecideWhatTheRunBuilds) {
    TempDir dir;
    const Logged log = log_file(dir, 300);
    struct Case {
        const char* name;
        RunOutputs outputs;
        bool per_ip, timeline, sources;
    };
    const Case cases[] = {
        {"the six lines", {}, false, false, false},           {"json", {.json = true}, true, false, false},
        {"csv", {.csv = true}, true, false, false},           {"block list", {.blocklist = true}, true, false, false},
        {"timeline", {.timeline = true}, false, true, false}, {"html", {.html = true}, true, true, false},
        {"records", {.records = true}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request;
        request.inputs = {log.path.string()};
        request.outputs = c.outputs;
        const RunResult result = run_analysis(request);
        EXPECT_EQ(!result.engine.report.ip_stats.empty(), c.per_ip);
        EXPECT_EQ(result.timeline.has_value(), c.timeline);
        EXPECT_EQ(!result.engine.sources.empty(), c.sources);
        // The inputs are attached; the long lines' numbers only when asked.
        EXPECT_EQ(report_inputs(result.engine.report), std::vector<std::string>{log.path.string()});
        EXPECT_FALSE(result.engine.report.errors.has_value());
    }
    RunRequest request;
    request.sample = true;
    request.line_errors = true;
    const RunResult sample = run_analysis(request);
    EXPECT_EQ(sample.engine.report.total, 10);
    EXPECT_EQ(report_inputs(sample.engine.report), std::vector<std::string>{"sample"});
    EXPECT_TRUE(sample.engine.report.errors.has_value());
}

}  // namespace
}  // namespace orvenlix
