#include "app_geo/geo_cache.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <unordered_set>
#include <string_view>

namespace orvenlix {

namespace {

const char* const SCHEMA_SQL =
    "CREATE TABLE IF NOT EXISTS ip_geo ("
    " ip TEXT PRIMARY KEY, country TEXT, province TEXT, city TEXT, isp TEXT, asn TEXT,"
    " source TEXT, updated INTEGER);"
    "CREATE INDEX IF NOT EXISTS idx_geo_updated ON ip_geo(updated);"
    // Which offline database the rows of source "offline" came from (key OFFLINE_DB_KEY).
    "CREATE TABLE IF NOT EXISTS cache_meta (key TEXT PRIMARY KEY, value TEXT);";

constexpr const char* OFFLINE_DB_KEY = "offline_db";
constexpr std::string_view OFFLINE_SOURCE = "offline";

// A file that is not a database, or a damaged page of one.
bool _damaged(const CacheError& e) { return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT; }

// Rows go in statements of INSERT_ROWS rows each (8 bound parameters per row); the rest
// one row at a time. Fewer, larger statements roughly halve the cost of a big write.
constexpr std::size_t INSERT_ROWS = 100;
static_assert(INSERT_ROWS * 8 <= 999);  // the parameter limit of older SQLite builds

std::string _insert_sql(std::size_t rows) {
    std::string sql = "INSERT OR REPLACE INTO ip_geo (ip, country, province, city, isp, asn, source, updated) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?)";
    return sql;
}

std::string _select_sql(std::size_t n) {
    // Exact text, whatever collation the column was declared with elsewhere.
    std::string sql = "SELECT ip, country, province, city, isp, asn, source FROM ip_geo WHERE ip COLLATE BINARY IN (";
    sql.reserve(sql.size() + n * 2 + 2);
    for (std::size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    return sql;
}

std::string _column_text(sqlite3_stmt* stmt, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

// "20261215-065501": local time, for the name of a file moved aside.
std::string _stamp(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

std::int64_t _now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Resets a statement (and drops its bindings) on every way out of a scope.
struct StmtReset {
    sqlite3_stmt* stmt;
    ~StmtReset() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

void _bind(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

GeoCache::GeoCache(std::filesystem::path path, GeoCacheOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
    if (!options_.clock) options_.clock = _now_seconds;
    try {
        if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
        _open();
    } catch (const std::filesystem::filesystem_error& e) {
        _open_in_memory(e.code().message());
    } catch (const CacheError& e) {
        if (_damaged(e) || e.code() == SQLITE_SCHEMA || e.code() == SQLITE_ERROR)
            _start_again(e);  // not a database, or not this cache's table
        else
            _open_in_memory(e.what());
    }
}

// Keeps the damaged file under a dated name and starts a new cache (in memory when that
// fails too).
void GeoCache::_start_again(const CacheError& e) {
    close();
    std::filesystem::path aside = path_;
    aside += ".damaged-" + _stamp(options_.clock());
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    if (ec) {
        _open_in_memory(e.what());
        return;
    }
    // SQLite's side files belong to the moved file.
    for (const char* side : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path from = path_, to = aside;
        from += side;
        to += side;
        std::filesystem::rename(from, to, ec);
    }
    notices_.push_back("缓存文件已损坏（" + std::string(e.what()) + "），已移至 " + aside.string() + " 并新建缓存");
    writable_ = true;
    try {
        _open();
    } catch (const CacheError& again) {
        _open_in_memory(again.what());
    }
}

template <class F>
auto GeoCache::_recovering(F&& f) {
    try {
        return f();
    } catch (const CacheError& e) {
        if (!_damaged(e) || !db_) throw;
        _start_again(e);
        return f();  // on the new cache
    }
}

void GeoCache::_open() {
    // The connection is serialised by mutex_, so SQLite's own per-connection mutex is off.
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw CacheError(msg + ": " + path_.string(), rc & 0xFF);
    }
    try {
        sqlite3_extended_result_codes(db_, 0);
        _check(sqlite3_busy_timeout(db_, options_.busy_timeout_ms), "busy_timeout");
        const bool read_only = sqlite3_db_readonly(db_, "main") == 1;
        // page_size only takes effect when the file is new: 16 KiB pages make a big write
        // about a fifth cheaper than 4 KiB ones. A 32 MiB page cache (taken only as used)
        // holds the address index of a million rows, so a write in random address order is
        // twice as fast as with the 2 MiB default; 64 MiB measured no better.
        if (!read_only) _exec("PRAGMA page_size = 16384");
        _exec("PRAGMA cache_size = -32768");
        if (!read_only) {
            try {
                _exec(SCHEMA_SQL);
            } catch (const CacheError& e) {
                if (e.code() != SQLITE_READONLY && e.code() != SQLITE_CANTOPEN && e.code() != SQLITE_PERM) throw;
                writable_ = false;
            }
        } else {
            writable_ = false;
        }
        _check_schema();
        if (!writable_) notices_.push_back("缓存文件不可写，本次运行不保存新的归属：" + path_.string());
        const std::string full = _select_sql(CACHE_CHUNK);
        _check(sqlite3_prepare_v3(db_, full.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &select_full_, nullptr), "prepare");
        _check(sqlite3_prepare_v3(db_, _insert_sql(1).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr),
               "prepare");
        _check(sqlite3_prepare_v3(db_, _insert_sql(INSERT_ROWS).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert_many_,
                                  nullptr),
               "prepare");
    } catch (...) {
        close();
        throw;
    }
}

// The table must have this cache's eight columns with `ip` as its key.
void GeoCache::_check_schema() {
    sqlite3_stmt* stmt = nullptr;
    _check(sqlite3_prepare_v2(db_, "SELECT name, pk FROM pragma_table_info('ip_geo')", -1, &stmt, nullptr), "prepare");
    struct Finalize {
        sqlite3_stmt* stmt;
        ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    std::string columns;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        columns += _column_text(stmt, 0);
        columns += sqlite3_column_int(stmt, 1) == 1 ? "*," : ",";
    }
    _check(rc, "schema");
    if (columns.empty() && !writable_) return;  // a read-only file without the table: nothing cached
    if (columns != "ip*,country,province,city,isp,asn,source,updated,")
        throw CacheError("ip_geo 表结构不符（" + columns + "）: " + path_.string(), SQLITE_SCHEMA);
}

void GeoCache::_open_in_memory(const std::string& why) {
    close();
    notices_.push_back("无法打开缓存文件（" + why + "），本次运行不保存缓存：" + path_.string());
    const std::filesystem::path real = path_;
    path_ = ":memory:";
    try {
        _open();
    } catch (...) {
        path_ = real;
        throw;
    }
    path_ = real;
}

bool GeoCache::_skip_write(const CacheError& e) {
    const int code = e.code();
    if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_PERM && code != SQLITE_FULL &&
        code != SQLITE_IOERR)
        return false;
    writable_ = false;
    notices_.push_back("缓存文件无法写入（" + std::string(e.what()) + "），本次运行不保存新的归属");
    return true;
}

std::vector<std::string> GeoCache::take_notices() {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
}

GeoCache::~GeoCache() { close(); }

void GeoCache::_check(int rc, const char* what) const {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    (void)what;
    throw CacheError(std::string(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + ": " + path_.string(), rc & 0xFF);
}

void GeoCache::_exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw CacheError(msg + ": " + path_.string(), rc & 0xFF);
    }
}

sqlite3_stmt* GeoCache::_select_stmt(std::size_t n) {
    if (n == CACHE_CHUNK) return select_full_;
    sqlite3_stmt* stmt = nullptr;
    _check(sqlite3_prepare_v2(db_, _select_sql(n).c_str(), -1, &stmt, nullptr), "prepare");
    return stmt;
}

GeoMap GeoCache::get_many(const std::vector<std::string>& ips) { return _get_range(ips); }
GeoMap GeoCache::get_many_views(const std::vector<std::string_view>& ips) { return _get_range(ips); }

namespace {

// One call into the statement per column (column_text and column_bytes each take the
// statement's entry path); the value is read without SQLite's connection mutex, which the
// cache's own lock stands in for.
std::string_view _column_view(sqlite3_stmt* stmt, int col) {
    sqlite3_value* value = sqlite3_column_value(stmt, col);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The texts of a selected row (ip, country, province, city, isp, asn, source).
CachedRow _row_views(sqlite3_stmt* stmt) {
    CachedRow row{_column_view(stmt, 1), _column_view(stmt, 2), _column_view(stmt, 3),
                  _column_view(stmt, 4), _column_view(stmt, 5), _column_view(stmt, 6)};
    if (row.source.empty()) row.source = "cache";
    return row;
}

}  // namespace

GeoInfo CachedRow::info() const {
    GeoInfo info;
    info.country = country;
    info.province = province;
    info.city = city;
    info.isp = isp;
    info.asn = asn;
    info.source = source;
    return info;
}

void GeoCache::read_many(const TextIndex& asked, const std::function<void(std::uint32_t, const CachedRow&)>& row,
                         const std::string* offline_db) {
    if (asked.size() == 0) return;
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    _recovering([&] {
        // One read transaction: the rows and the database they are checked against agree.
        _exec("BEGIN");
        try {
            const bool keep_offline = !offline_db || _offline_rows_of(*offline_db);
            const auto keep = [&](std::uint32_t k, const CachedRow& found) {
                if (keep_offline || found.source != OFFLINE_SOURCE) row(k, found);
            };
            const std::int64_t rows = _row_estimate();
            if (rows > 0 && static_cast<std::uint64_t>(rows) <= asked.size() * CACHE_SCAN_RATIO) {
                _scan(asked, keep);
            } else if (rows != 0) {
                _read_range(asked.views(), [&asked, &keep](std::string_view ip, const CachedRow& found) {
                    const std::uint32_t k = asked.find(ip);
                    if (k != TextIndex::NONE) keep(k, found);
                });
            }
            _exec("COMMIT");
        } catch (...) {
            if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    });
}

// The database the offline rows came from; empty when none is recorded (or the table is
// missing from a cache that cannot be written).
std::string GeoCache::_stored_offline_db() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT value FROM cache_meta WHERE key = ?", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {};
    }
    struct Finalize {
        sqlite3_stmt* stmt;
        ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    _bind(stmt, 1, OFFLINE_DB_KEY);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return _column_text(stmt, 0);
    _check(rc, "select");
    return {};
}

// Whether the offline rows are those of `offline_db`: its tag is kept, or none is (a cache
// of an older version, whose rows are taken as the installed database's).
bool GeoCache::_offline_rows_of(const std::string& offline_db) {
    const std::string kept = _stored_offline_db();
    return kept.empty() || kept == offline_db;
}

void GeoCache::set_offline_db(const std::string& offline_db, bool installed) {
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    if (!writable_) return;
    _recovering([&] {
        try {
            _exec("BEGIN IMMEDIATE");
        } catch (const CacheError& e) {
            if (_skip_write(e)) return;
            throw;
        }
        try {
            if (const std::string kept = _stored_offline_db(); kept != offline_db) {
                // A cache written before databases were told apart holds the answers of the
                // database installed then: unless this one was just installed, they are its.
                if (!kept.empty() || installed) _exec("DELETE FROM ip_geo WHERE source = 'offline'");
                sqlite3_stmt* stmt = nullptr;
                _check(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO cache_meta (key, value) VALUES (?, ?)", -1,
                                          &stmt, nullptr),
                       "prepare");
                struct Finalize {
                    sqlite3_stmt* stmt;
                    ~Finalize() { sqlite3_finalize(stmt); }
                } finalize{stmt};
                _bind(stmt, 1, OFFLINE_DB_KEY);
                _bind(stmt, 2, offline_db);
                _check(sqlite3_step(stmt), "insert");
            }
            _exec("COMMIT");
        } catch (const CacheError& e) {
            if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            if (_skip_write(e)) return;
            throw;
        }
    });
}

// At least the number of rows (the largest rowid), 0 for an empty table, -1 when unknown
// (a table without rowids).
std::int64_t GeoCache::_row_estimate() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT max(rowid) FROM ip_geo", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return -1;
    }
    std::int64_t rows = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        rows = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return rows;
}

// One pass over the table, keeping the rows whose address (as text, byte for byte, as the
// chunked select compares it) was asked.
void GeoCache::_scan(const TextIndex& asked, const std::function<void(std::uint32_t, const CachedRow&)>& row) {
    sqlite3_stmt* stmt = nullptr;
    _check(
        sqlite3_prepare_v2(db_, "SELECT ip, country, province, city, isp, asn, source FROM ip_geo", -1, &stmt, nullptr),
        "prepare");
    struct Finalize {
        sqlite3_stmt* stmt;
        ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    ++select_runs_;
    // Rows written by one query come in its text order: while they do, a sorted list is
    // walked beside them (no hashing); from the first row out of order on, each is looked up.
    const std::vector<std::string_view>& views = asked.views();
    bool walking = asked.sorted();
    std::size_t at = 0;    // views[at] is the first text not below the last row's
    std::string last_row;  // (the last row's address: the statement's own text goes with the next step)
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        sqlite3_value* const value = sqlite3_column_value(stmt, 0);
        if (sqlite3_value_type(value) != SQLITE_TEXT) continue;
        const std::string_view ip(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                  static_cast<std::size_t>(sqlite3_value_bytes(value)));
        std::uint32_t k = TextIndex::NONE;
        if (walking && ip >= std::string_view(last_row)) {
            while (at < views.size() && views[at] < ip) ++at;
            if (at < views.size() && views[at] == ip) k = static_cast<std::uint32_t>(at);
            last_row.assign(ip);
        } else {
            walking = false;
            k = asked.find(ip);
        }
        if (k != TextIndex::NONE) row(k, _row_views(stmt));
    }
    _check(rc, "select");
}

template <class Text>
GeoMap GeoCache::_get_range(const std::vector<Text>& ips) {
    GeoMap out;
    if (ips.empty()) return out;
    out.reserve(ips.size());
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    _recovering([&] {
        out.clear();
        _read_range(ips, [&out](std::string_view ip, const CachedRow& found) {
            out.insert_or_assign(std::string(ip), found.info());
        });
    });
    return out;
}

template <class Text>
void GeoCache::_read_range(const std::vector<Text>& ips,
                           const std::function<void(std::string_view, const CachedRow&)>& row) {
    if (ips.empty()) return;
    for (std::size_t first = 0; first < ips.size(); first += CACHE_CHUNK) {
        const std::size_t n = std::min(CACHE_CHUNK, ips.size() - first);
        sqlite3_stmt* stmt = _select_stmt(n);
        struct Finalize {
            sqlite3_stmt* stmt;
            bool owned;
            ~Finalize() {
                if (owned) sqlite3_finalize(stmt);
            }
        } finalize{stmt, stmt != select_full_};
        StmtReset reset{stmt};
        for (std::size_t i = 0; i < n; ++i) _bind(stmt, static_cast<int>(i + 1), ips[first + i]);
        ++select_runs_;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            row(_column_view(stmt, 0), _row_views(stmt));
        }
        _check(rc, "select");
    }
}

template <class It, class Deref>
void GeoCache::_put_range(It begin, It end, std::size_t n, Deref deref, const std::string* offline_db) {
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    _recovering([&] { _put_range_locked(begin, end, n, deref, offline_db); });
}

template <class It, class Deref>
void GeoCache::_put_range_locked(It begin, It end, std::size_t n, Deref deref, const std::string* offline_db) {
    const std::int64_t updated = options_.clock();
    if (!writable_) return;
    try {
        _exec(offline_db ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (const CacheError& e) {
        if (_skip_write(e)) return;
        throw;
    }
    try {
        if (offline_db && !_offline_rows_of(*offline_db)) {  // another database's answers
            _exec("ROLLBACK");
            return;
        }
        const auto step = [&](sqlite3_stmt* stmt) {
            const int rc = sqlite3_step(stmt);
            sqlite3_reset(stmt);
            _check(rc, "insert");
        };
        StmtReset reset_one{insert_};
        StmtReset reset_many{insert_many_};
        std::size_t left = n;
        It it = begin;
        while (it != end) {
            sqlite3_stmt* stmt = left >= INSERT_ROWS ? insert_many_ : insert_;
            const std::size_t rows = stmt == insert_many_ ? INSERT_ROWS : 1;
            for (std::size_t r = 0; r < rows; ++r, ++it) {
                const auto& [ip, info] = deref(*it);
                const int b = static_cast<int>(r * 8);
                _bind(stmt, b + 1, ip);
                _bind(stmt, b + 2, info.country);
                _bind(stmt, b + 3, info.province);
                _bind(stmt, b + 4, info.city);
                _bind(stmt, b + 5, info.isp);
                _bind(stmt, b + 6, info.asn);
                _bind(stmt, b + 7, info.source);
                sqlite3_bind_int64(stmt, b + 8, updated);
            }
            step(stmt);
            left -= rows;
        }
        _exec("COMMIT");
    } catch (const CacheError& e) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (_skip_write(e)) return;
        throw;
    } catch (...) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void GeoCache::put_many(const std::vector<std::pair<std::string, GeoInfo>>& rows) {
    _put_range(
        rows.begin(), rows.end(), rows.size(), [](const auto& row) -> const auto& { return row; }, nullptr);
}

void GeoCache::put_many(const GeoMap& rows) {
    _put_range(
        rows.begin(), rows.end(), rows.size(), [](const auto& row) -> const auto& { return row; }, nullptr);
}

void GeoCache::put_many(const std::vector<const GeoMap::value_type*>& rows) {
    _put_range(
        rows.begin(), rows.end(), rows.size(), [](const auto* row) -> const auto& { return *row; }, nullptr);
}

void GeoCache::put_many(const std::vector<std::pair<std::string_view, const CachedRow*>>& rows,
                        const std::string* offline_db) {
    _put_range(
        rows.begin(), rows.end(), rows.size(),
        [](const auto& row) { return std::pair<std::string_view, const CachedRow&>(row.first, *row.second); },
        offline_db);
}

std::int64_t GeoCache::count() {
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    return _recovering([&] { return _count(); });
}

std::int64_t GeoCache::_count() {
    sqlite3_stmt* stmt = nullptr;
    _check(sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM ip_geo", -1, &stmt, nullptr), "prepare");
    struct Finalize {
        sqlite3_stmt* stmt;
        ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    const int rc = sqlite3_step(stmt);
    _check(rc, "count");
    return sqlite3_column_int64(stmt, 0);
}

void GeoCache::clear() {
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    // Outside an explicit transaction the delete commits on its own.
    _recovering([&] { _exec("DELETE FROM ip_geo"); });
}

void GeoCache::drop_source(const std::string& source) {
    std::lock_guard lock(mutex_);
    if (!db_) throw CacheError("the cache is closed");
    if (!writable_) return;
    sqlite3_stmt* stmt = nullptr;
    _check(sqlite3_prepare_v2(db_, "DELETE FROM ip_geo WHERE source = ?", -1, &stmt, nullptr), "prepare");
    struct Finalize {
        sqlite3_stmt* stmt;
        ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    _bind(stmt, 1, source);
    try {
        _check(sqlite3_step(stmt), "delete");
    } catch (const CacheError& e) {
        if (_damaged(e)) {
            _start_again(e);  // nothing of the old file is kept
            return;
        }
        if (!_skip_write(e)) throw;
    }
}

void GeoCache::close() noexcept {
    if (select_full_) sqlite3_finalize(select_full_);
    if (insert_) sqlite3_finalize(insert_);
    if (insert_many_) sqlite3_finalize(insert_many_);
    select_full_ = insert_ = insert_many_ = nullptr;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

}  // namespace orvenlix
