// Query throughput of GeoService over a generated IPv4 database of 600,000 ranges:
//   BM_QueryOfflineEmptyCache  1,000,000 distinct addresses, source "offline", empty cache
//                              (lookups plus the one cache write)
//   BM_QueryFromCache          the same addresses again, answered wholly from the cache
//   BM_Locate*                 the same through locate(), as the analysis asks: answers in
//                              list order, no map
// Items per second = addresses per second. The addresses are sorted as text, as the
// analysis passes them; the *Shuffled variants take them in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app_geo/geo_cache.h"
#include "app_geo/geo_service.h"
#include "xdb_writer.h"

namespace {

using namespace orvenlix;
namespace fs = std::filesystem;

constexpr std::uint32_t RANGES = 600000;
constexpr std::uint32_t RANGE_SPAN = 4096;
constexpr std::size_t ADDRESSES = 1000000;

std::string dotted(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." + std::to_string(v >> 8 & 255) + "." +
           std::to_string(v & 255);
}

// The data directory with ip2region_v4.xdb, built once per process.
const fs::path& data_dir() {
    // Built once, the first time any benchmark or main asks for it. The process id in the name
    // keeps concurrent runs from sharing a directory.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orvenlix-bench-geo-" + std::to_string(::getpid()));
        fs::create_directories(d);
        const std::vector<std::string> provinces = {"广东省", "浙江省", "北京", "上海", "四川省", "湖北省", "江苏省"};
        const std::vector<std::string> cities = {"深圳市", "杭州市", "北京市", "上海市",
                                                 "成都市", "武汉市", "南京市", "0"};
        const std::vector<std::string> isps = {"电信", "联通", "移动", "教育网", "0"};
        xdb::testing::XdbLayout layout;
        layout.structure = 3;
        layout.ip_version = 4;
        layout.created_at = 1700000000;
        layout.ranges.reserve(RANGES);
        for (std::uint32_t i = 0; i < RANGES; ++i) {
            const std::uint32_t start = 0x01000000u + i * RANGE_SPAN;
            layout.ranges.push_back({dotted(start), dotted(start + RANGE_SPAN - 1),
                                     "中国|" + provinces[i % provinces.size()] + "|" + cities[i / 7 % cities.size()] +
                                         "|" + isps[i / 3 % isps.size()] + "|CN"});
        }
        xdb::testing::write_xdb(d / XDB_V4_NAME, layout);
        return d;
    }();
    return dir;
}

std::vector<std::string> addresses(bool shuffled) {
    std::vector<std::string> ips;
    ips.reserve(ADDRESSES);
    // 2,457,600,000 / 1,000,000 truncates to 2457. The addresses are spaced 2457 apart and offset
    // by 1, so all of them are distinct. The last one is below the end of the final range, so
    // every address falls inside a range.
    const std::uint32_t step = RANGES * RANGE_SPAN / ADDRESSES;
    for (std::uint32_t i = 0; i < ADDRESSES; ++i) ips.push_back(dotted(0x01000000u + i * step + 1));
    // Text order puts "1.0.10.x" before "1.0.2.x", unlike numeric order. The fixed seed gives the
    // same shuffled order on every run.
    std::sort(ips.begin(), ips.end());
    if (shuffled) std::shuffle(ips.begin(), ips.end(), std::mt19937(42));
    return ips;
}

// The error code stops a missing file from throwing. Afterwards the next GeoService opened on the
// directory finds no cache left behind.
void remove_cache() {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(data_dir() / (std::string(CACHE_NAME) + suffix), ec);
}

// One query of the addresses through query() (a map) or locate() (answers in list order).
bool ask(GeoService& geo, const std::vector<std::string>& ips, bool locating) {
    // Only sizes and the first answer's source are checked. A mismatch ends the benchmark through
    // SkipWithError instead of timing a wrong run.
    if (locating) {
        const GeoAnswers got = geo.locate(ips, {.source = GeoSource::offline});
        return got.place_of.size() == ips.size() && got.find(0) && got.find(0)->source == "offline";
    }
    const GeoMap got = geo.query(ips, {.source = GeoSource::offline});
    return got.size() == ips.size() && got.at(ips.front()).source == "offline";
}

// Cache removal, construction and destruction of the service run with timing paused, so each
// iteration times one query against an empty cache on a fresh service.
void query_empty_cache(benchmark::State& state, bool shuffled, bool locating = false) {
    const std::vector<std::string> ips = addresses(shuffled);
    for (auto _ : state) {
        state.PauseTiming();
        remove_cache();
        auto geo = std::make_unique<GeoService>(data_dir());
        state.ResumeTiming();
        if (!ask(*geo, ips, locating)) state.SkipWithError("wrong result");
        state.PauseTiming();
        geo.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ips.size()));
}

void query_from_cache(benchmark::State& state, bool shuffled, bool locating = false) {
    const std::vector<std::string> ips = addresses(shuffled);
    remove_cache();
    auto geo = std::make_unique<GeoService>(data_dir());
    // This untimed query fills the cache, so the timed calls below find every address already
    // cached.
    geo->query(ips, {.source = GeoSource::offline});
    for (auto _ : state)
        if (!ask(*geo, ips, locating)) state.SkipWithError("wrong result");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ips.size()));
}

void BM_QueryOfflineEmptyCache(benchmark::State& s) { query_empty_cache(s, false); }
void BM_QueryFromCache(benchmark::State& s) { query_from_cache(s, false); }
void BM_QueryOfflineEmptyCacheShuffled(benchmark::State& s) { query_empty_cache(s, true); }
void BM_QueryFromCacheShuffled(benchmark::State& s) { query_from_cache(s, true); }
void BM_LocateOfflineEmptyCache(benchmark::State& s) { query_empty_cache(s, false, true); }
void BM_LocateFromCache(benchmark::State& s) { query_from_cache(s, false, true); }

// Lookups alone, without the cache, for comparison.
void BM_QueryOfflineNoCache(benchmark::State& state) {
    const std::vector<std::string> ips = addresses(false);
    auto geo = std::make_unique<GeoService>(data_dir());
    // use_cache = false keeps the cache out of both reading and writing, which leaves the database
    // lookups alone.
    for (auto _ : state) benchmark::DoNotOptimize(geo->query(ips, {.source = GeoSource::offline, .use_cache = false}));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ips.size()));
}

// A single iteration per repetition, since one pass already covers 1,000,000 addresses. The five
// repetitions are reported only as their aggregates.
#define GEO_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
GEO_BENCH(BM_QueryOfflineEmptyCache);
GEO_BENCH(BM_QueryFromCache);
GEO_BENCH(BM_QueryOfflineEmptyCacheShuffled);
GEO_BENCH(BM_QueryFromCacheShuffled);
GEO_BENCH(BM_QueryOfflineNoCache);
GEO_BENCH(BM_LocateOfflineEmptyCache);
GEO_BENCH(BM_LocateFromCache);

}  // namespace

// main is written out so the generated database is removed after all benchmarks have run. If no
// benchmark was selected, data_dir() builds the directory here only for it to be removed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(data_dir(), ec);
    return 0;
}
