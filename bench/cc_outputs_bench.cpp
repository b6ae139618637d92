// Benchmarks of what the console makes from a finished run of a generated 1,000,000-line
// log: the block list, the attack timeline, the HTML report and the JSON file (whole, and
// as a follower rewrites it when one row changed), next to the run itself (parse +
// analyse), so that each one's share of the run can be read off.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app_cc/report/analysis.h"
#include "app_cc/outputs/blocklist.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/spliced_json.h"
#include "genlog.h"
#include "app_cc/outputs/html_report.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/report/timeline.h"

namespace {

constexpr std::uint64_t LINES = 1000000;

struct Run {
    orvenlix::ParsedLog log;
    orvenlix::AnalysisReport report;
};

const std::string& text() {
    static const std::string t = [] {
        std::string s;
        orvenlix::tools::generate_log(LINES, 7, [&](std::string_view l) { s += l; });
        return s;
    }();
    return t;
}

Run& run() {
    static Run r = [] {
        Run x;
        x.log = orvenlix::parse_log_text(text());
        x.report = orvenlix::analyze(x.log.records);
        return x;
    }();
    return r;
}

void BM_RunItself(benchmark::State& state) {
    for (auto _ : state) {
        orvenlix::ParsedLog log = orvenlix::parse_log_text(text());
        orvenlix::AnalysisReport r = orvenlix::analyze(log.records);
        benchmark::DoNotOptimize(r.total);
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

void BM_BlocklistCidr(benchmark::State& state) {
    Run& r = run();
    orvenlix::BlocklistOptions o;
    o.format = orvenlix::BlocklistFormat::cidr;
    for (auto _ : state) {
        std::string t = orvenlix::blocklist_text(orvenlix::build_blocklist(r.report, o), r.report, o);
        benchmark::DoNotOptimize(t.data());
    }
}

void BM_Timeline(benchmark::State& state) {
    Run& r = run();
    for (auto _ : state) {
        std::vector<std::string_view> names;
        for (const auto& e : r.report.ip_stats) names.push_back(e.first);
        orvenlix::TimelineSummary s = orvenlix::timeline_of_records(r.log.records, names);
        std::string csv = orvenlix::timeline_csv_text(s);
        benchmark::DoNotOptimize(csv.data());
    }
}

void BM_HtmlReport(benchmark::State& state) {
    Run& r = run();
    const orvenlix::TimelineSummary timeline = orvenlix::timeline_of_records(r.log.records);
    orvenlix::HtmlReportOptions o;
    o.timeline = &timeline;
    for (auto _ : state) {
        std::string html = orvenlix::html_report_text(r.report, o);
        benchmark::DoNotOptimize(html.data());
    }
}

// Scratch files beside each other in a folder of their own (removed at the end).
struct Scratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orvenlix-bench-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// The whole JSON file written as a normal run writes it (flushed to the disk).
void BM_JsonWhole(benchmark::State& state) {
    Run& r = run();
    Scratch s;
    for (auto _ : state) orvenlix::export_json(r.report, s.dir / "out.json");
}

// The JSON file rewritten by a follower when one row's count changed since the last
// writing (flushed to the disk when the argument is 1, as the last writing is).
void BM_JsonOneRowChanged(benchmark::State& state) {
    Run& r = run();
    Scratch s;
    orvenlix::SplicedJson json;
    const auto sync = state.range(0) ? orvenlix::ReplacingFile::Sync::durable : orvenlix::ReplacingFile::Sync::deferred;
    json.write(r.report, s.dir / "out.json", true, sync);
    auto& row = r.report.ip_stats[r.report.ip_stats.size() / 2].second;
    for (auto _ : state) {
        ++row.count;
        json.write(r.report, s.dir / "out.json", true, sync);
    }
    row.count -= state.iterations();
    state.counters["rows_made"] = static_cast<double>(json.rows_made());
}

}  // namespace

BENCHMARK(BM_RunItself)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlocklistCidr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonOneRowChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
