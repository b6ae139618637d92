// GeoService: the single entry point for locating IP addresses over one data directory.
// Owns the lookup cache, the current offline lookup and the online client, and installs
// the offline database on request.
// Threads: built on the interface thread; query() runs on the analysis thread and
// install_offline() on the update thread, possibly at the same time. The offline lookup is
// swapped as a whole under a short lock, so a running query keeps the one it started with.
// Throws: the constructor a CacheError only when not even a cache in memory can be made (a
// damaged or unwritable cache file is dealt with by the cache and said through
// take_notices);
// query() GeoError (no database, a damaged one), Canceled, the cache's CacheError (a
// std::runtime_error), and what its callbacks throw; install_offline() GeoError, Canceled,
// or a std::filesystem error when the data directory cannot be created.
// Cached offline answers are used and written only by a query whose database is the one
// the cache's rows came from (GeoCache::set_offline_db): a query still running on a
// database replaced by an install leaves the cache to the new one.
// A query writes its offline answers into the cache in one transaction before it returns;
// a write the cache cannot make (a full disk, a file that cannot be written) is skipped and
// said through take_notices, any other failure is the query's (a CacheError).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_geo/geo_types.h"
#include "app_geo/http_client.h"
#include "app_geo/offline_geo.h"
#include "app_geo/xdb_download.h"

namespace orvenlix {

class GeoCache;
class OnlineGeo;

inline constexpr int ONLINE_MAX_BATCH = 100;
static_assert(ONLINE_MAX_BATCH > 0);

// Settings that tests (or a future configuration) may override; defaults are the
// built-in mirror list and online endpoint.
struct GeoServiceOptions {
    std::vector<XdbMirror> mirrors;    // empty: the built-in XDB_MIRRORS
    std::string online_endpoint;       // empty: the built-in ONLINE_ENDPOINT
    std::shared_ptr<HttpClient> http;  // null: the libcurl client
    // The online client's wall clock (seconds since the epoch) and sleep; null: the real ones.
    std::function<double()> clock;
    std::function<void(double)> sleep;
    int cache_busy_timeout_ms = 5000;  // the cache's SQLite busy time-out
};

class GeoService : public GeoLocator {
public:
    explicit GeoService(std::filesystem::path data_dir, GeoServiceOptions options = {});
    ~GeoService() override;
    GeoService(const GeoService&) = delete;
    GeoService& operator=(const GeoService&) = delete;

    // Rebuilds the offline lookup from the files and puts it in place as a whole.
    bool reload_offline();
    bool offline_available() const;
    // The current offline lookup (never null).
    std::shared_ptr<const OfflineGeo> offline() const;
    // Downloads the database of `family`, installs it, reloads the offline lookup and drops
    // the cached rows that came from the offline database. Returns the installed path.
    std::filesystem::path install_offline(XdbFamily family, const ProgressCallback& progress = {},
                                          const CancelCheck& canceled = {});
    // The mirrors install_offline tries from now on; empty: those the service was built
    // with (or the built-in list). Call it on the thread that calls install_offline, never
    // while an install runs.
    void set_mirrors(std::vector<XdbMirror> mirrors) {
        options_.mirrors = mirrors.empty() ? configured_mirrors_ : std::move(mirrors);
    }
    // The metadata of the data directory (ip2region_meta.json).
    XdbMeta meta() const;

    // The pipeline: the cache (when used), the offline database, the online service, as
    // options.source allows; every distinct address of `ips` gets a record.
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override;
    // The same pipeline, answered in the order of `ips` without a map; addresses that share
    // a record (most of a log's) share one entry of its places.
    GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) override;

    // The cache's notices (a damaged file moved aside, a cache that cannot be written),
    // each returned once.
    std::vector<std::string> take_notices();

    void close();

    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
    GeoCache& cache() noexcept { return *cache_; }
    OnlineGeo& online() noexcept { return *online_; }

private:
    struct QueryRun;
    struct AnswerRows;
    void read_cache(QueryRun& run);
    void query_offline(QueryRun& run);
    std::vector<std::uint32_t> online_candidates(const QueryRun& run) const;
    void query_online(QueryRun& run, const std::vector<std::uint32_t>& candidates);
    void run_query(QueryRun& run);

    std::filesystem::path data_dir_;
    GeoServiceOptions options_;
    std::vector<XdbMirror> configured_mirrors_;
    std::unique_ptr<GeoCache> cache_;
    std::unique_ptr<OnlineGeo> online_;
    mutable std::mutex offline_mutex_;
    std::shared_ptr<const OfflineGeo> offline_;
};

}  // namespace orvenlix
