// Benchmarks of the analysis core: parsing and analysing a generated block log, in
// records per second (items/s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_cc/report/analysis.h"
#include "genlog.h"
#include "app_cc/input/log_parser.h"

namespace {

std::string generated(std::int64_t lines) {
    std::string text;
    orvenlix::tools::generate_log(static_cast<std::uint64_t>(lines), 1, [&](std::string_view l) { text += l; });
    return text;
}

// parse_log on a file: reading, decoding and splitting.
void BM_ParseLog(benchmark::State& state) {
    const auto lines = state.range(0);
    auto path = std::filesystem::temp_directory_path() / ("orvenlix_bench_" + std::to_string(lines) + ".log");
    {
        std::ofstream f(path, std::ios::binary);
        f << generated(lines);
    }
    for (auto _ : state) {
        orvenlix::ParsedLog log = orvenlix::parse_log(path);
        benchmark::DoNotOptimize(log.records.data());
    }
    state.SetItemsProcessed(state.iterations() * lines);
    std::filesystem::remove(path);
}

// analyze without geolocation: annotation and aggregation.
void BM_Analyze(benchmark::State& state) {
    const auto lines = state.range(0);
    orvenlix::ParsedLog log = orvenlix::parse_log_text(generated(lines));
    for (auto _ : state) {
        orvenlix::AnalysisReport r = orvenlix::analyze(log.records);
        benchmark::DoNotOptimize(r.total);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

// The whole run as the console program does it: parse a file, then analyse.
void BM_ParseAndAnalyze(benchmark::State& state) {
    const auto lines = state.range(0);
    auto path = std::filesystem::temp_directory_path() / ("orvenlix_bench_all_" + std::to_string(lines) + ".log");
    {
        std::ofstream f(path, std::ios::binary);
        f << generated(lines);
    }
    for (auto _ : state) {
        orvenlix::ParsedLog log = orvenlix::parse_log(path);
        orvenlix::AnalysisReport r = orvenlix::analyze(log.records);
        benchmark::DoNotOptimize(r.total);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_ParseLog)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyze)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndAnalyze)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
