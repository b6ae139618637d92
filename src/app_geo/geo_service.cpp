#include "geo_service.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "geo_cache.h"
#include "online_geo.h"

namespace orvenlix {

namespace {

// An offline answer too thin to stand without the online service.
bool _needs_online(const GeoInfo* info) {
    return !info || info->country.empty() || (info->province.empty() && info->city.empty()) ||
           info->isp.empty();
}

// The distinct texts of `ips`, each at its first position, as views into `ips`. An open
// addressing table of indices: no allocation per address.
std::vector<std::string_view> distinct_views(const std::vector<std::string>& ips) {
    std::vector<std::string_view> out;
    out.reserve(ips.size());
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, ips.size() * 2));
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> slots(capacity, 0);  // index into `out` + 1; 0 = free
    const std::hash<std::string_view> hash;
    for (const std::string& ip : ips) {
        std::size_t i = hash(ip) & mask;
        while (slots[i] != 0 && out[slots[i] - 1] != ip) i = (i + 1) & mask;
        if (slots[i] != 0) continue;  // seen before
        out.push_back(ip);
        slots[i] = static_cast<std::uint32_t>(out.size());
    }
    return out;
}

// The offline stage reports its progress every this many addresses.
constexpr std::size_t OFFLINE_REPORT_EVERY = 300;

}  // namespace

GeoService::GeoService(std::filesystem::path data_dir, GeoServiceOptions options)
    : data_dir_(std::move(data_dir)), options_(std::move(options)) {
    if (!options_.http) options_.http = make_curl_client();
    configured_mirrors_ = options_.mirrors;
    GeoCacheOptions cache_options;
    cache_options.busy_timeout_ms = options_.cache_busy_timeout_ms;
    cache_ = std::make_unique<GeoCache>(data_dir_ / CACHE_NAME, std::move(cache_options));
    offline_ = std::make_shared<const OfflineGeo>(data_dir_);
    OnlineGeoOptions online_options;
    online_options.endpoint = options_.online_endpoint;
    online_options.http = options_.http;
    online_options.clock = options_.clock;
    online_options.sleep = options_.sleep;
    online_ = std::make_unique<OnlineGeo>(ONLINE_TIMEOUT_S, ONLINE_MIN_INTERVAL_S, std::move(online_options));
}

GeoService::~GeoService() = default;

bool GeoService::reload_offline() {
    std::shared_ptr<const OfflineGeo> fresh = std::make_shared<const OfflineGeo>(data_dir_);
    const bool available = fresh->available();
    {
        std::lock_guard lock(offline_mutex_);
        offline_.swap(fresh);
    }
    return available;  // `fresh` now holds the old lookup; it goes when its last user lets go
}

bool GeoService::offline_available() const { return offline()->available(); }

std::shared_ptr<const OfflineGeo> GeoService::offline() const {
    std::lock_guard lock(offline_mutex_);
    return offline_;
}

std::filesystem::path GeoService::install_offline(XdbFamily family, const ProgressCallback& progress,
                                                  const CancelCheck& canceled) {
    DownloadOptions download;
    download.mirrors = options_.mirrors;
    download.http = options_.http;
    std::filesystem::path path = download_xdb(data_dir_, family, progress, canceled, download);
    reload_offline();
    // The previous database's answers (garbage ones included) must not outlive it.
    cache_->drop_source("offline");
    return path;
}

XdbMeta GeoService::meta() const { return _load_meta(data_dir_); }

// The state of one query call, handed from step to step.
struct GeoService::QueryRun {
    QueryRun(const std::vector<std::string>& ips, const GeoQueryOptions& options)
        : options(options), distinct(distinct_views(ips)), total(static_cast<std::int64_t>(distinct.size())) {}

    const GeoQueryOptions& options;
    const std::vector<std::string_view> distinct;  // first position kept (views into the ips)
    const std::int64_t total;
    std::int64_t done = 0;
    GeoMap result;
    // Not yet answered: `distinct` itself until a stage narrows it down.
    std::vector<std::string_view> pending_own;
    const std::vector<std::string_view>* pending = &distinct;
    // The offline stage's answers in lookup order (entries of `result`).
    std::vector<const GeoMap::value_type*> offline_answers;

    bool source_is(GeoSource s) const noexcept { return options.source == s; }
    void report(const std::string& text) const {
        if (options.progress) options.progress(done, total, text);
    }
    void check_cancel() const {
        if (options.canceled && options.canceled()) throw Canceled();
    }
    void done_from(std::size_t answered) { done = std::min<std::int64_t>(total, static_cast<std::int64_t>(answered)); }
};

// Step 2: the cached rows of the distinct addresses; what they leave is pending.
void GeoService::read_cache(QueryRun& run) {
    run.report("读取本地缓存…");
    run.result = cache_->get_many_views(run.distinct);
    run.done_from(run.result.size());
    run.report("缓存命中 " + std::to_string(run.result.size()) + " / " + std::to_string(run.total) + " 条");
    if (run.result.empty()) return;
    // The cache returns rows of asked addresses only: as many rows as addresses means
    // nothing is pending.
    assert(run.result.size() <= run.distinct.size());
    run.pending = &run.pending_own;
    if (run.result.size() == run.distinct.size()) return;
    run.pending_own.reserve(run.distinct.size() - run.result.size());
    std::string key;
    for (const std::string_view ip : run.distinct) {
        key.assign(ip);
        if (!run.result.contains(key)) run.pending_own.push_back(ip);
    }
}

// Step 4: the offline database. Answers go straight into the result (nothing reads it before
// the stage ends, and a cancelled query returns nothing) and are written to the cache once,
// after the whole loop.
void GeoService::query_offline(QueryRun& run) {
    const std::shared_ptr<const OfflineGeo> lookup = offline();  // kept for the whole stage
    if (!lookup->available()) {
        if (run.source_is(GeoSource::offline)) throw GeoError(NO_OFFLINE_DB);
        return;
    }
    const std::vector<std::string_view>& pending = *run.pending;
    const std::size_t n = pending.size();
    run.report("离线库查询中（" + std::to_string(n) + " 条）…");
    std::vector<std::string_view> misses;
    run.offline_answers.reserve(n);
    for (std::size_t k = 1; k <= n; ++k) {
        run.check_cancel();
        const std::string_view ip = pending[k - 1];
        std::optional<GeoInfo> info = lookup->query(ip);
        if (!info) {
            misses.push_back(ip);
            continue;
        }
        run.offline_answers.push_back(&*run.result.insert_or_assign(std::string(ip), std::move(*info)).first);
        if (k % OFFLINE_REPORT_EVERY == 0 || k == n)
            run.report("离线库查询中（" + std::to_string(k) + "/" + std::to_string(n) + "）…");
    }
    run.pending_own = std::move(misses);
    run.pending = &run.pending_own;
    if (run.options.use_cache && !run.offline_answers.empty()) cache_->put_many(run.offline_answers);
    run.done_from(run.result.size());
    run.report("离线库命中 " + std::to_string(run.offline_answers.size()) + " 条，剩余 " +
               std::to_string(run.pending->size()) + " 条待在线查询");
}

// Step 5: what the online service is asked, each address once at its first position: the
// pending addresses, and with the automatic source the offline answers that are too thin.
std::vector<std::string> GeoService::online_candidates(const QueryRun& run) const {
    std::vector<std::string> candidates;
    if (!run.source_is(GeoSource::online) && !run.source_is(GeoSource::automatic)) return candidates;
    std::unordered_set<std::string_view> seen;
    const auto add = [&](std::string_view ip) {
        if (seen.insert(ip).second) candidates.emplace_back(ip);
    };
    for (const std::string_view ip : *run.pending) add(ip);
    if (run.source_is(GeoSource::automatic))
        for (const auto* entry : run.offline_answers)
            if (_needs_online(&entry->second)) add(entry->first);
    return candidates;
}

// Step 6: the online service, in batches of ONLINE_MAX_BATCH. A failed batch is counted and
// reported; it does not stop the query.
void GeoService::query_online(QueryRun& run, const std::vector<std::string>& candidates) {
    const std::size_t batches = (candidates.size() + ONLINE_MAX_BATCH - 1) / ONLINE_MAX_BATCH;
    std::size_t ok = 0, fail = 0;
    for (std::size_t b = 0; b < batches; ++b) {
        run.check_cancel();
        const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(b * ONLINE_MAX_BATCH);
        const auto last =
            candidates.begin() + static_cast<std::ptrdiff_t>(std::min(candidates.size(), (b + 1) * ONLINE_MAX_BATCH));
        const std::vector<std::string> batch(first, last);
        run.report("在线查询第 " + std::to_string(b + 1) + "/" + std::to_string(batches) + " 批（" +
                   std::to_string(batch.size()) + " 条）…");
        GeoMap got;
        try {
            got = online_->query_batch(batch, run.options.canceled);
        } catch (const GeoError& e) {
            fail += batch.size();
            run.report(e.what());
            continue;
        }
        GeoMap good;
        for (auto& [ip, info] : got) {
            if (info.source == "online")
                good.emplace(ip, info);
            else
                ++fail;
            run.result.insert_or_assign(ip, std::move(info));
        }
        ok += good.size();
        if (run.options.use_cache && !good.empty()) cache_->put_many(good);
        run.done = std::min<std::int64_t>(run.total, run.done + static_cast<std::int64_t>(batch.size()));
        run.report("在线查询中… 成功 " + std::to_string(ok) + " 条 / 失败 " + std::to_string(fail) + " 条");
    }
}

GeoMap GeoService::query(const std::vector<std::string>& ips, const GeoQueryOptions& options) {
    QueryRun run(ips, options);  // 1. distinct addresses
    if (options.use_cache) read_cache(run);  // 2., 3. cache and pending list
    run.result.reserve(run.distinct.size());
    if (!run.pending->empty() && (run.source_is(GeoSource::automatic) || run.source_is(GeoSource::offline)))
        query_offline(run);  // 4.
    std::vector<std::string> candidates = online_candidates(run);  // 5.
    run.offline_answers.clear();
    query_online(run, candidates);  // 6.

    // 7. every distinct address gets a record. With nothing left pending and no online
    // stage, the cache and the offline stage have answered every address already.
    if (!run.pending->empty() || !candidates.empty()) {
        std::string key;
        for (const std::string_view ip : run.distinct) {
            key.assign(ip);
            if (!run.result.contains(key)) run.result[key].source = "missing";
        }
    }
    run.report("归属查询完成");
    return std::move(run.result);
}

std::vector<std::string> GeoService::take_notices() { return cache_->take_notices(); }

void GeoService::close() { cache_->close(); }

}  // namespace orvenlix
