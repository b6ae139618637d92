#include "app_geo/geo_service.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app_geo/geo_cache.h"
#include "app_geo/online_geo.h"
#include "app_geo/text_index.h"
#include "app_xdb/keyed_hash.h"

namespace orvenlix {

namespace {

constexpr std::uint32_t NONE = GeoAnswers::ABSENT;
static_assert(NONE == TextIndex::NONE);

// An offline answer too thin to stand without the online service.
bool _needs_online(const GeoInfo& info) {
    return info.country.empty() || (info.province.empty() && info.city.empty()) || info.isp.empty();
}

// The records found by one query, each kept once: an offline record by the stored region it
// was made from, a cached one by its texts. Thousands of addresses share a few records.
class Places {
public:
    std::uint32_t add(GeoInfo info) {
        places_.push_back(std::move(info));
        return static_cast<std::uint32_t>(places_.size() - 1);
    }

    // The offline record of a region (NONE when the region gives none), made once per region.
    std::uint32_t from_region(const OfflineGeo& lookup, const OfflineGeo::Region& region) {
        if (region.raw.empty()) return NONE;
        const auto [it, fresh] = by_region_.try_emplace(region.raw.data(), RegionPlace{region.raw.size(), NONE});
        if (!fresh && it->second.size == region.raw.size()) return it->second.place;
        std::optional<GeoInfo> info = lookup.info_of(region);
        const std::uint32_t place = info ? add(std::move(*info)) : NONE;
        if (fresh) it->second.place = place;  // a second length at the same place is not kept
        return place;
    }

    // A cached record, kept once per distinct six texts (a record is made only for a new one;
    // the texts are hashed and compared where they are, never copied for a key). Rows of
    // neighbouring addresses often share a place: the last one found is tried first.
    std::uint32_t from_cache(const CachedRow& row) {
        if (last_cached_ != NONE && same_texts(places_[last_cached_], row)) return last_cached_;
        if ((cached_.size() + 1) * 2 > by_texts_.size()) rehash(std::max<std::size_t>(64, by_texts_.size() * 2));
        const std::size_t mask = by_texts_.size() - 1;
        for (std::size_t i = hash_of(row) & mask;; i = (i + 1) & mask) {
            if (by_texts_[i] == 0) {
                last_cached_ = add(row.info());
                by_texts_[i] = last_cached_ + 1;
                cached_.push_back(last_cached_);
                return last_cached_;
            }
            if (same_texts(places_[by_texts_[i] - 1], row)) return last_cached_ = by_texts_[i] - 1;
        }
    }

    std::uint32_t missing() {
        if (missing_ == NONE) {
            GeoInfo info;
            info.source = "missing";
            missing_ = add(std::move(info));
        }
        return missing_;
    }

    const GeoInfo& operator[](std::uint32_t place) const { return places_[place]; }
    std::size_t size() const noexcept { return places_.size(); }
    std::vector<GeoInfo> take() { return std::move(places_); }

private:
    struct RegionPlace {
        std::size_t size;
        std::uint32_t place;
    };
    // The texts' keyed hashes folded by multiplication (each is already seeded).
    static std::uint64_t hash_of(const CachedRow& r) noexcept {
        std::uint64_t h = 0;
        for (const std::string_view field : {r.country, r.province, r.city, r.isp, r.asn, r.source})
            h = detail::mix(h ^ keyed_hash(field), 0x9E3779B97F4A7C15ULL);
        return h;
    }
    static CachedRow texts_of(const GeoInfo& g) noexcept {
        return {g.country, g.province, g.city, g.isp, g.asn, g.source};
    }
    static bool same(std::string_view a, std::string_view b) noexcept {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }
    static bool same_texts(const GeoInfo& g, const CachedRow& r) noexcept {
        return same(g.country, r.country) && same(g.province, r.province) && same(g.city, r.city) &&
               same(g.isp, r.isp) && same(g.asn, r.asn) && same(g.source, r.source);
    }
    void rehash(std::size_t slots) {
        assert(std::has_single_bit(slots));
        by_texts_.assign(slots, 0);
        for (const std::uint32_t place : cached_) {
            std::size_t i = hash_of(texts_of(places_[place])) & (slots - 1);
            while (by_texts_[i] != 0) i = (i + 1) & (slots - 1);
            by_texts_[i] = place + 1;
        }
    }

    std::vector<GeoInfo> places_;
    std::unordered_map<const char*, RegionPlace> by_region_;
    // The cached records by their six texts: open addressing, place + 1 (0 = free); at most
    // half full.
    std::vector<std::uint32_t> by_texts_;
    std::vector<std::uint32_t> cached_;  // the places made from_cache, in the order made
    std::uint32_t last_cached_ = NONE;   // the place from_cache returned last
    std::uint32_t missing_ = NONE;
};

// The offline stage reports its progress every this many addresses.
constexpr std::size_t OFFLINE_REPORT_EVERY = 300;

// Copies the texts of `from` into `texts` (which has room reserved: views stay valid).
std::string_view keep_text(std::string& texts, std::string_view from) {
    assert(texts.capacity() - texts.size() >= from.size());
    const std::size_t at = texts.size();
    texts.append(from);
    return std::string_view(texts).substr(at, from.size());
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
    cache().set_offline_db(offline()->tag(), /*installed=*/true);
    return path;
}

XdbMeta GeoService::meta() const { return _load_meta(data_dir_); }

// The state of one query call, handed from step to step. Addresses are numbered by their
// first position in the list; each stage answers some of them with a place.
struct GeoService::QueryRun {
    QueryRun(const std::vector<std::string>& ips, const GeoQueryOptions& options)
        : options(options), texts(ips), total(static_cast<std::int64_t>(texts.size())), place_of(texts.size(), NONE) {
        pending.resize(texts.size());
        for (std::uint32_t k = 0; k < pending.size(); ++k) pending[k] = k;
    }

    const GeoQueryOptions& options;
    // The offline lookup of the whole query, and its tag when the cache may hold its answers
    // (null: the cache's offline rows are not used, nor written).
    std::shared_ptr<const OfflineGeo> lookup;
    const std::string* offline_db = nullptr;
    const TextIndex texts;
    const std::int64_t total;
    std::int64_t done = 0;
    Places places;
    std::vector<std::uint32_t> place_of;  // per address; NONE = not answered
    std::size_t answered = 0;
    std::vector<std::uint32_t> pending;           // not answered yet, in list order
    std::vector<std::uint32_t> offline_answered;  // in lookup order
    GeoMap unasked;                               // online answers naming an address that was not asked

    std::string_view text(std::uint32_t k) const { return texts.views()[k]; }
    void answer(std::uint32_t k, std::uint32_t place) {
        if (place_of[k] == NONE) ++answered;
        place_of[k] = place;
    }
    bool source_is(GeoSource s) const noexcept { return options.source == s; }
    void report(const std::string& text) const {
        if (options.progress) options.progress(done, total, text);
    }
    void check_cancel() const {
        if (options.canceled && options.canceled()) throw Canceled();
    }
    void done_from(std::size_t count) { done = std::min<std::int64_t>(total, static_cast<std::int64_t>(count)); }
};

// Answers as the cache's rows, holding their own texts in one string: each place's texts
// once, and each address.
struct GeoService::AnswerRows {
    AnswerRows(const QueryRun& run, const std::vector<std::uint32_t>& answered, std::string tag)
        : offline_db(std::move(tag)) {
        std::vector<std::uint32_t> row_of_place(run.places.size(), NONE);
        std::size_t bytes = 0;
        for (const std::uint32_t k : answered) {
            bytes += run.text(k).size();
            std::uint32_t& r = row_of_place[run.place_of[k]];
            if (r != NONE) continue;
            r = 0;
            const GeoInfo& g = run.places[run.place_of[k]];
            bytes +=
                g.country.size() + g.province.size() + g.city.size() + g.isp.size() + g.asn.size() + g.source.size();
        }
        texts.reserve(bytes);
        for (const std::uint32_t k : answered) {
            std::uint32_t& r = row_of_place[run.place_of[k]];
            if (r == 0) {
                const GeoInfo& g = run.places[run.place_of[k]];
                places.push_back({keep_text(texts, g.country), keep_text(texts, g.province), keep_text(texts, g.city),
                                  keep_text(texts, g.isp), keep_text(texts, g.asn), keep_text(texts, g.source)});
                r = static_cast<std::uint32_t>(places.size());  // (+ 1: 0 stands for "to be kept")
            }
        }
        rows.reserve(answered.size());
        for (const std::uint32_t k : answered)
            rows.emplace_back(keep_text(texts, run.text(k)), &places[row_of_place[run.place_of[k]] - 1]);
    }

    std::string texts;
    std::vector<CachedRow> places;
    std::vector<std::pair<std::string_view, const CachedRow*>> rows;  // in the order answered
    std::string offline_db;
};

// Step 2: the cached rows of the distinct addresses; what they leave is pending.
void GeoService::read_cache(QueryRun& run) {
    run.report("读取本地缓存…");
    cache_->read_many(
        run.texts, [&run](std::uint32_t k, const CachedRow& row) { run.answer(k, run.places.from_cache(row)); },
        run.offline_db);
    run.done_from(run.answered);
    run.report("缓存命中 " + std::to_string(run.answered) + " / " + std::to_string(run.total) + " 条");
    if (run.answered == 0) return;
    std::erase_if(run.pending, [&run](std::uint32_t k) { return run.place_of[k] != NONE; });
}

// Step 4: the offline database. Answers are written to the cache once, after the whole loop.
void GeoService::query_offline(QueryRun& run) {
    const OfflineGeo* lookup = run.lookup.get();
    if (!lookup->damage().empty()) {
        if (run.source_is(GeoSource::offline)) throw GeoError(GeoFailure::damaged_database, lookup->damage_facts());
        run.report(lookup->damage());
    }
    if (!lookup->available()) {
        if (run.source_is(GeoSource::offline)) throw GeoError(GeoFailure::no_database, {});
        return;
    }
    const std::size_t n = run.pending.size();
    const std::int64_t done_before = run.done;  // the addresses the cache answered
    run.report("离线库查询中（" + std::to_string(n) + " 条）…");
    std::vector<std::uint32_t> misses;
    run.offline_answered.reserve(n);
    for (std::size_t i = 1; i <= n; ++i) {
        run.check_cancel();
        const std::uint32_t k = run.pending[i - 1];
        OfflineGeo::Region region;
        try {
            region = lookup->region_of(run.text(k));
        } catch (const std::out_of_range& e) {  // a pointer past the end of the file
            throw GeoError(GeoFailure::damaged_database, e.what());
        }
        const std::uint32_t place = run.places.from_region(*lookup, region);
        if (place == NONE) {
            misses.push_back(k);
            continue;
        }
        run.answer(k, place);
        run.offline_answered.push_back(k);
        if (i % OFFLINE_REPORT_EVERY == 0 || i == n) {
            run.done = std::min<std::int64_t>(run.total, done_before + static_cast<std::int64_t>(i));
            run.report("离线库查询中（" + std::to_string(i) + "/" + std::to_string(n) + "）…");
        }
    }
    run.pending = std::move(misses);
    if (run.options.use_cache && !run.offline_answered.empty()) {
        // Written before the query returns, so that a failed write fails the query (a full
        // disk is not to pass for a cached answer).
        const AnswerRows rows(run, run.offline_answered, run.lookup->tag());
        cache_->put_many(rows.rows, &rows.offline_db);
    }
    run.done_from(run.answered);
    run.report("离线库命中 " + std::to_string(run.offline_answered.size()) + " 条，剩余 " +
               std::to_string(run.pending.size()) + " 条待在线查询");
}

// Step 5: what the online service is asked, each address once: the pending addresses, and
// with the automatic source the offline answers that are too thin.
std::vector<std::uint32_t> GeoService::online_candidates(const QueryRun& run) const {
    std::vector<std::uint32_t> candidates;
    if (!run.source_is(GeoSource::online) && !run.source_is(GeoSource::automatic)) return candidates;
    candidates = run.pending;
    if (run.source_is(GeoSource::automatic))
        for (const std::uint32_t k : run.offline_answered)
            if (_needs_online(run.places[run.place_of[k]])) candidates.push_back(k);
    return candidates;
}

// Step 6: the online service, in batches of ONLINE_MAX_BATCH. A failed batch is counted and
// reported; it does not stop the query.
void GeoService::query_online(QueryRun& run, const std::vector<std::uint32_t>& candidates) {
    const std::size_t batches = (candidates.size() + ONLINE_MAX_BATCH - 1) / ONLINE_MAX_BATCH;
    std::size_t ok = 0, fail = 0;
    for (std::size_t b = 0; b < batches; ++b) {
        run.check_cancel();
        const std::size_t first = b * ONLINE_MAX_BATCH;
        const std::size_t last = std::min(candidates.size(), (b + 1) * ONLINE_MAX_BATCH);
        std::vector<std::string> batch;
        batch.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) batch.emplace_back(run.text(candidates[i]));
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
            const std::uint32_t k = run.texts.find(ip);
            if (k != NONE)
                run.answer(k, run.places.add(std::move(info)));
            else
                run.unasked.insert_or_assign(ip, std::move(info));
        }
        ok += good.size();
        if (run.options.use_cache && !good.empty()) {
            cache_->put_many(good);
        }
        run.done = std::min<std::int64_t>(run.total, run.done + static_cast<std::int64_t>(batch.size()));
        run.report("在线查询中… 成功 " + std::to_string(ok) + " 条 / 失败 " + std::to_string(fail) + " 条");
    }
}

void GeoService::run_query(QueryRun& run) {
    run.lookup = offline();  // kept for the whole query
    if (run.options.use_cache && run.lookup->available()) {
        // The cache's offline rows are this database's once it is the one installed; a
        // lookup replaced on disk since it was read neither uses nor writes them.
        if (run.lookup->current()) cache_->set_offline_db(run.lookup->tag());
        run.offline_db = &run.lookup->tag();
    }
    if (run.options.use_cache) read_cache(run);  // 2., 3. cache and pending list
    if (!run.pending.empty() && (run.source_is(GeoSource::automatic) || run.source_is(GeoSource::offline)))
        query_offline(run);                                                // 4.
    const std::vector<std::uint32_t> candidates = online_candidates(run);  // 5.
    run.offline_answered.clear();
    query_online(run, candidates);  // 6.
    // 7. every distinct address gets a record.
    if (run.answered < run.place_of.size())
        for (std::uint32_t& place : run.place_of)
            if (place == NONE) place = run.places.missing();
    run.report("归属查询完成");
}

GeoMap GeoService::query(const std::vector<std::string>& ips, const GeoQueryOptions& options) {
    QueryRun run(ips, options);  // 1. distinct addresses
    run_query(run);
    GeoMap result;
    result.reserve(run.texts.size() + run.unasked.size());
    for (std::uint32_t k = 0; k < run.texts.size(); ++k) result.emplace(run.text(k), run.places[run.place_of[k]]);
    for (auto& [ip, info] : run.unasked) result.insert_or_assign(ip, std::move(info));
    return result;
}

GeoAnswers GeoService::locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) {
    QueryRun run(ips, options);
    run_query(run);
    GeoAnswers out;
    out.place_of.resize(ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) out.place_of[i] = run.place_of[run.texts.position(i)];
    out.places = run.places.take();
    return out;
}

std::vector<std::string> GeoService::take_notices() { return cache().take_notices(); }

void GeoService::close() { cache().close(); }

}  // namespace orvenlix
