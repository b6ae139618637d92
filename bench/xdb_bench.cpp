// Lookup speed of XdbSearcher on generated databases: 500,000 IPv4 ranges and 200,000
// IPv6 ranges, addresses given as text, one thread. Two orders of the same 65,536 random
// addresses: "random" (every lookup lands in a cold part of the file) and "sorted" (sorted
// as text, the order in which the analysis looks up the distinct addresses of a log).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app_xdb/xdb_searcher.h"
#include "xdb_writer.h"

namespace {

namespace fs = std::filesystem;
namespace xt = orvenlix::xdb::testing;
using orvenlix::xdb::XdbSearcher;

constexpr std::size_t V4_RANGES = 500000;
constexpr std::size_t V6_RANGES = 200000;
constexpr std::size_t QUERIES = 1 << 16;

// One database per family, written once per process into a private temporary directory.
struct Database {
    std::unique_ptr<XdbSearcher> searcher;
    std::vector<std::string> queries;
    std::vector<std::string> sorted;
};

Database make_database(bool v6) {
    const fs::path dir = fs::temp_directory_path() / ("orvenlix-bench-xdb-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / (v6 ? "ip2region_v6.xdb" : "ip2region_v4.xdb");
    const auto layout = xt::synthetic_layout(v6, v6 ? V6_RANGES : V4_RANGES, 3);
    xt::write_xdb(path, layout);
    Database db;
    db.searcher = std::make_unique<XdbSearcher>(path.string());
    fs::remove_all(dir);

    // Random addresses spread like the ranges, as text. For IPv6 they are drawn inside the
    // stored ranges' own bounds so that most of them hit 2000::/4 like real traffic.
    std::mt19937_64 rng(7);
    db.queries.reserve(QUERIES);
    char buf[64];
    for (std::size_t i = 0; i < QUERIES; ++i) {
        if (!v6) {
            const auto v = static_cast<std::uint32_t>(rng());
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
            db.queries.emplace_back(buf);
        } else {
            db.queries.push_back(layout.ranges[rng() % layout.ranges.size()].start);
            // Vary the last group so that not every query is a range start.
            std::string& q = db.queries.back();
            if (q.size() > 5 && i % 2) q.back() = "0123456789abcdef"[rng() % 16];
        }
    }
    db.sorted = db.queries;
    std::sort(db.sorted.begin(), db.sorted.end());
    return db;
}

Database& v4_db() {
    static Database db = make_database(false);
    return db;
}

Database& v6_db() {
    static Database db = make_database(true);
    return db;
}

void run_fields(benchmark::State& state, Database& db, bool sorted) {
    const std::vector<std::string>& queries = sorted ? db.sorted : db.queries;
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        auto f = db.searcher->search_fields(queries[i++ & (QUERIES - 1)]);
        found += !f.country.empty();
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}

void run_search(benchmark::State& state, Database& db) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto s = db.searcher->search(db.queries[i++ & (QUERIES - 1)]);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_xdb_v4_search_fields_random(benchmark::State& state) { run_fields(state, v4_db(), false); }
void BM_xdb_v4_search_fields_sorted(benchmark::State& state) { run_fields(state, v4_db(), true); }
void BM_xdb_v6_search_fields_random(benchmark::State& state) { run_fields(state, v6_db(), false); }
void BM_xdb_v6_search_fields_sorted(benchmark::State& state) { run_fields(state, v6_db(), true); }
void BM_xdb_v4_search(benchmark::State& state) { run_search(state, v4_db()); }
void BM_xdb_v6_search(benchmark::State& state) { run_search(state, v6_db()); }

void BM_xdb_v4_iter_segments_slash16(benchmark::State& state) {
    Database& db = v4_db();
    for (auto _ : state) {
        auto segs = db.searcher->iter_segments("36.96.0.0", "36.96.255.255");
        benchmark::DoNotOptimize(segs);
    }
}

void BM_xdb_v4_iter_segments_slash8(benchmark::State& state) {
    Database& db = v4_db();
    for (auto _ : state) {
        auto segs = db.searcher->iter_segments("36.0.0.0", "36.255.255.255");
        benchmark::DoNotOptimize(segs);
    }
}

}  // namespace

BENCHMARK(BM_xdb_v4_search_fields_random);
BENCHMARK(BM_xdb_v4_search_fields_sorted);
BENCHMARK(BM_xdb_v6_search_fields_random);
BENCHMARK(BM_xdb_v6_search_fields_sorted);
BENCHMARK(BM_xdb_v4_search);
BENCHMARK(BM_xdb_v6_search);
BENCHMARK(BM_xdb_v4_iter_segments_slash16);
BENCHMARK(BM_xdb_v4_iter_segments_slash8);

BENCHMARK_MAIN();
