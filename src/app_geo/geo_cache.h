// GeoCache: every location the service has found, kept in the SQLite file geo_cache.sqlite
// (table ip_geo, index idx_geo_updated) so that an address is answered again without a
// lookup, across runs.
// A file that is not a database or not this cache's table, or one whose pages turn out
// damaged when it is opened, read or written, is moved aside (named with the time) and a
// new one started; a cache that cannot be written is still read (or, when it cannot even be
// opened, replaced by one in memory) and writes are skipped. Each of these leaves one
// notice (take_notices) and never fails the caller.
// The rows of source "offline" belong to one offline database, whose tag the cache keeps
// (table cache_meta): read_many and put_many given a tag use or write them only when it is
// the kept one (or none is kept yet: a cache of an older version), and set_offline_db
// changes it, dropping the rows of the previous database.
// Threads: any thread; one connection, every use of it serialised by one lock (close()
// excepted, which must not race with other calls).
// Throws: CacheError (std::runtime_error) carrying SQLite's message and the file's path from
// get_many, count, clear and the constructor (when even a cache in memory cannot be made);
// put_many and drop_source only for errors other than a cache that cannot be written.
// close() never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_geo/geo_types.h"
#include "app_geo/text_index.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvenlix {

inline constexpr const char* CACHE_NAME = "geo_cache.sqlite";
inline constexpr int CACHE_BUSY_TIMEOUT_MS = 5000;
inline constexpr std::size_t CACHE_CHUNK = 900;  // bound parameters per select
// SQLite builds before 3.32 refuse more than 999 parameters in one statement.
static_assert(CACHE_CHUNK <= 999);
// read_many reads the whole table when it has at most this many rows per address asked:
// a pass costs a fraction of a keyed select per row.
inline constexpr std::size_t CACHE_SCAN_RATIO = 8;

// One cached row's texts as the cache reads them, without a copy: the views are valid only
// during the call that hands the row out. A row stored without a source has source "cache".
struct CachedRow {
    std::string_view country, province, city, isp, asn, source;
    GeoInfo info() const;  // the row as a record
};

class CacheError : public std::runtime_error {
public:
    explicit CacheError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }  // SQLite's primary result code, 0 if none

private:
    int code_;
};

struct GeoCacheOptions {
    int busy_timeout_ms = CACHE_BUSY_TIMEOUT_MS;
    // Wall clock in whole seconds since the epoch, for the `updated` column.
    std::function<std::int64_t()> clock;
};

class GeoCache {
public:
    explicit GeoCache(std::filesystem::path path, GeoCacheOptions options = {});
    ~GeoCache();
    GeoCache(const GeoCache&) = delete;
    GeoCache& operator=(const GeoCache&) = delete;

    // Cached records of the given addresses (six fields: country, province, city, isp, asn,
    // source — "cache" for a row stored without one). Absent addresses are left out.
    GeoMap get_many(const std::vector<std::string>& ips);
    GeoMap get_many_views(const std::vector<std::string_view>& ips);  // the same over views
    // The cached records of the distinct texts of `asked`, handed one by one to
    // row(index among asked.views(), record), in no set order. The same rows as get_many,
    // read in one pass over the table when the list asks for a large part of it
    // (CACHE_SCAN_RATIO), else in statements of CACHE_CHUNK addresses. The lock is held
    // throughout: `row` must not call the cache.
    // With `offline_db`, rows of source "offline" are left out unless they belong to that
    // offline database (the same read sees the rows and the kept tag).
    void read_many(const TextIndex& asked, const std::function<void(std::uint32_t, const CachedRow&)>& row,
                   const std::string* offline_db = nullptr);
    // Inserts or replaces one row per entry, in the given order, in one transaction with
    // one commit. The last form takes pointers to entries of a GeoMap.
    void put_many(const std::vector<std::pair<std::string, GeoInfo>>& rows);
    void put_many(const GeoMap& rows);
    void put_many(const std::vector<const GeoMap::value_type*>& rows);
    // With `offline_db`, nothing is written unless the kept tag is that database's (checked
    // in the writing transaction): the answers of a database replaced meanwhile are dropped.
    void put_many(const std::vector<std::pair<std::string_view, const CachedRow*>>& rows,
                  const std::string* offline_db = nullptr);
    // Records that the offline rows belong to `offline_db` from now on; when another
    // database was kept, its rows go in the same transaction. Rows of no recorded database
    // (an older version's cache) are taken as this one's, unless it was just `installed`.
    void set_offline_db(const std::string& offline_db, bool installed = false);
    std::int64_t count();
    void clear();
    // Removes the rows stored with this source (after a new offline database is installed,
    // its predecessor's answers must not stand in for it).
    void drop_source(const std::string& source);
    void close() noexcept;

    // What happened to the cache that the user should hear of, each said once: returns the
    // notices gathered so far and forgets them.
    std::vector<std::string> take_notices();
    // False when writes are skipped (the file or its directory cannot be written).
    bool writable() const noexcept { return writable_; }

    const std::filesystem::path& path() const noexcept { return path_; }
    // Number of SELECT statements run by get_many so far (for tests of the chunking).
    std::int64_t select_runs() const noexcept { return select_runs_; }

private:
    void _open();
    void _open_in_memory(const std::string& why);
    void _check_schema();
    void _start_again(const CacheError& e);
    template <class F>
    auto _recovering(F&& f);
    std::string _stored_offline_db();
    bool _offline_rows_of(const std::string& offline_db);
    std::int64_t _count();
    bool _skip_write(const CacheError& e);
    void _check(int rc, const char* what) const;
    void _exec(const char* sql);
    sqlite3_stmt* _select_stmt(std::size_t n);
    template <class Text>
    void _read_range(const std::vector<Text>& ips, const std::function<void(std::string_view, const CachedRow&)>& row);
    std::int64_t _row_estimate();
    void _scan(const TextIndex& asked, const std::function<void(std::uint32_t, const CachedRow&)>& row);
    template <class Text>
    GeoMap _get_range(const std::vector<Text>& ips);
    template <class It, class Deref>
    void _put_range(It begin, It end, std::size_t n, Deref deref, const std::string* offline_db);
    template <class It, class Deref>
    void _put_range_locked(It begin, It end, std::size_t n, Deref deref, const std::string* offline_db);

    std::filesystem::path path_;
    GeoCacheOptions options_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_full_ = nullptr;  // CACHE_CHUNK placeholders, reused
    sqlite3_stmt* insert_ = nullptr;       // one row
    sqlite3_stmt* insert_many_ = nullptr;  // INSERT_ROWS rows
    std::int64_t select_runs_ = 0;
    bool writable_ = true;
    std::vector<std::string> notices_;
};

}  // namespace orvenlix
