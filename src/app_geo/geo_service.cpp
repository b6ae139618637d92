#include "geo_service.h"

#include <algorithm>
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
std::vector<std::string_view> _distinct(const std::vector<std::string>& ips) {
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
    online_ = std::make_unique<OnlineGeo>(25.0, 0.0, std::move(online_options));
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

std::filesystem::path GeoService::install_offline(const std::string& which, const ProgressCallback& progress,
                                                  const CancelCheck& canceled) {
    DownloadOptions download;
    download.mirrors = options_.mirrors;
    download.http = options_.http;
    std::filesystem::path path = download_xdb(data_dir_, which, progress, canceled, download);
    reload_offline();
    // The previous database's answers (garbage ones included) must not outlive it.
    cache_->drop_source("offline");
    return path;
}

nlohmann::ordered_json GeoService::meta() const { return _load_meta(data_dir_); }

GeoMap GeoService::query(const std::vector<std::string>& ips, const std::string& source, bool use_cache,
                         const ProgressCallback& progress, const CancelCheck& canceled) {
    // 1. distinct addresses, first position kept (views into `ips`)
    const std::vector<std::string_view> distinct = _distinct(ips);
    const auto total = static_cast<std::int64_t>(distinct.size());
    std::int64_t done = 0;
    const auto report = [&](const std::string& text) {
        if (progress) progress(done, total, text);
    };
    const auto check_cancel = [&] {
        if (canceled && canceled()) throw Canceled();
    };
    const auto done_from = [&](std::size_t answered) {
        done = std::min<std::int64_t>(total, static_cast<std::int64_t>(answered));
    };

    GeoMap result;
    // 2. cache
    if (use_cache) {
        report("读取本地缓存…");
        result = cache_->get_many_views(distinct);
        done_from(result.size());
        report("缓存命中 " + std::to_string(result.size()) + " / " + std::to_string(total) + " 条");
    }

    // 3. pending: `distinct` itself when the cache answered nothing. The cache returns rows
    // of asked addresses only, so as many rows as addresses means nothing is pending.
    std::vector<std::string_view> pending_own;
    const std::vector<std::string_view>* pending = &distinct;
    if (!result.empty()) {
        pending = &pending_own;
        if (result.size() < distinct.size()) {
            pending_own.reserve(distinct.size() - result.size());
            std::string key;
            for (const std::string_view ip : distinct) {
                key.assign(ip);
                if (!result.contains(key)) pending_own.push_back(ip);
            }
        }
    }
    result.reserve(distinct.size());

    // 4. offline. Answers go straight into the result (nothing reads it before the stage
    // ends, and a cancelled query returns nothing); `answers` keeps them in lookup order.
    std::vector<const GeoMap::value_type*> answers;
    if (!pending->empty() && (source == "auto" || source == "offline")) {
        const std::shared_ptr<const OfflineGeo> lookup = offline();  // kept for the whole stage
        if (!lookup->available()) {
            if (source == "offline") throw GeoError(NO_OFFLINE_DB);
        } else {
            const std::size_t n = pending->size();
            report("离线库查询中（" + std::to_string(n) + " 条）…");
            std::vector<std::string_view> misses;
            answers.reserve(n);
            for (std::size_t k = 1; k <= n; ++k) {
                check_cancel();
                const std::string_view ip = (*pending)[k - 1];
                std::optional<GeoInfo> info = lookup->query(ip);
                if (!info) {
                    misses.push_back(ip);
                    continue;
                }
                answers.push_back(&*result.insert_or_assign(std::string(ip), std::move(*info)).first);
                if (k % 300 == 0 || k == n)
                    report("离线库查询中（" + std::to_string(k) + "/" + std::to_string(n) + "）…");
            }
            pending_own = std::move(misses);
            pending = &pending_own;
            if (use_cache && !answers.empty()) cache_->put_many(answers);
            done_from(result.size());
            report("离线库命中 " + std::to_string(answers.size()) + " 条，剩余 " + std::to_string(pending->size()) +
                   " 条待在线查询");
        }
    }

    // 5. online candidates
    std::vector<std::string> candidates;
    if (source == "online" || source == "auto") {
        std::unordered_set<std::string_view> seen;
        const auto add = [&](std::string_view ip) {
            if (seen.insert(ip).second) candidates.emplace_back(ip);
        };
        for (const std::string_view ip : *pending) add(ip);
        if (source == "auto")
            for (const auto* entry : answers)
                if (_needs_online(&entry->second)) add(entry->first);
    }
    answers.clear();

    // 6. online
    for (std::size_t b = 0, batches = (candidates.size() + ONLINE_MAX_BATCH - 1) / ONLINE_MAX_BATCH,
                     ok = 0, fail = 0;
         b < batches; ++b) {
        check_cancel();
        const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(b * ONLINE_MAX_BATCH);
        const auto last =
            candidates.begin() + static_cast<std::ptrdiff_t>(std::min(candidates.size(), (b + 1) * ONLINE_MAX_BATCH));
        const std::vector<std::string> batch(first, last);
        report("在线查询第 " + std::to_string(b + 1) + "/" + std::to_string(batches) + " 批（" +
               std::to_string(batch.size()) + " 条）…");
        GeoMap got;
        try {
            got = online_->query_batch(batch, canceled);
        } catch (const GeoError& e) {
            fail += batch.size();
            report(e.what());
            continue;
        }
        GeoMap good;
        for (auto& [ip, info] : got) {
            if (info.source == "online")
                good.emplace(ip, info);
            else
                ++fail;
            result.insert_or_assign(ip, std::move(info));
        }
        ok += good.size();
        if (use_cache && !good.empty()) cache_->put_many(good);
        done = std::min<std::int64_t>(total, done + static_cast<std::int64_t>(batch.size()));
        report("在线查询中… 成功 " + std::to_string(ok) + " 条 / 失败 " + std::to_string(fail) + " 条");
    }

    // 7. every distinct address gets a record. With nothing left pending and no online
    // stage, the cache and the offline stage have answered every address already.
    if (!pending->empty() || !candidates.empty()) {
        std::string key;
        for (const std::string_view ip : distinct) {
            key.assign(ip);
            if (!result.contains(key)) result[key].source = "missing";
        }
    }
    report("归属查询完成");
    return result;
}

std::vector<std::string> GeoService::take_notices() { return cache_->take_notices(); }

void GeoService::close() { cache_->close(); }

}  // namespace orvenlix
