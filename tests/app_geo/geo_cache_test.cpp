#include "app_geo/geo_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "geo_test_support.h"
#include "app_geo/text_index.h"

namespace orvenlix {
namespace {

using geo_testing::TempDir;

// A second, independent connection to the cache file.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
    ~RawDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
    // The row of `ip` as text columns (NULL as "<null>").
    std::vector<std::string> row(const std::string& ip) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT country, province, city, isp, asn, source, updated FROM ip_geo WHERE ip = ?",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, ip.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::string> out;
        if (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < 7; ++i) {
                const auto* t = sqlite3_column_text(st, i);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

GeoInfo info(std::string country, std::string source, std::string cc = "") {
    GeoInfo g;
    g.country = std::move(country);
    g.province = "P";
    g.city = "C";
    g.isp = "I";
    g.asn = "AS1";
    g.country_code = std::move(cc);
    g.source = std::move(source);
    g.error = "not stored";
    return g;
}

class GeoCache : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "sub/dir/geo_cache.sqlite";  // parents made by the cache
    std::int64_t now = 1700000000;
    GeoCacheOptions options() {
        GeoCacheOptions o;
        o.clock = [this] { return now; };
        return o;
    }
};

TEST_F(GeoCache, StoresSixFieldsAndMapsEmptySourceToCache) {
    orvenlix::GeoCache cache(file, options());
    cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{
        {"1.1.1.1", info("中国", "offline", "CN")}, {"2.2.2.2", info("X", "")}, {"3.3.3.3", info("Y", "online")}});
    {
        RawDb raw(file);
        raw.exec("INSERT INTO ip_geo (ip) VALUES ('4.4.4.4')");  // every text column NULL
    }
    const GeoMap got = cache.get_many({"1.1.1.1", "2.2.2.2", "4.4.4.4", "9.9.9.9", "1.1.1.1"});
    ASSERT_EQ(got.size(), 3u);
    GeoInfo want = info("中国", "offline");
    want.error.clear();  // error and country_code are never stored
    EXPECT_EQ(got.at("1.1.1.1"), want);
    EXPECT_EQ(got.at("2.2.2.2").source, "cache");
    EXPECT_EQ(got.at("4.4.4.4"), (GeoInfo{"", "", "", "", "", "", "cache", ""}));
    EXPECT_FALSE(got.contains("9.9.9.9"));
    EXPECT_EQ(cache.count(), 4);
}

TEST_F(GeoCache, ReadsInChunksOf900) {
    orvenlix::GeoCache cache(file, options());
    std::vector<std::pair<std::string, GeoInfo>> rows;
    std::vector<std::string> ips;
    for (int i = 0; i < 1801; ++i) {
        ips.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        rows.emplace_back(ips.back(), info("C" + std::to_string(i), "offline"));
    }
    cache.put_many(rows);
    EXPECT_EQ(cache.get_many({}).size(), 0u);
    EXPECT_EQ(cache.select_runs(), 0);
    const GeoMap got = cache.get_many(ips);
    EXPECT_EQ(cache.select_runs(), 3);
    ASSERT_EQ(got.size(), 1801u);
    EXPECT_EQ(got.at(ips[1800]).country, "C1800");
    EXPECT_EQ(got.at(ips[899]).country, "C899");
}

// What read_many gives for `index` (of `ips`), checked to be get_many's rows, each address
// at most once.
GeoMap read_many_checked(orvenlix::GeoCache& cache, const TextIndex& index, const std::vector<std::string>& ips) {
    GeoMap got;
    std::vector<int> times(index.size(), 0);
    cache.read_many(index, [&](std::uint32_t k, const orvenlix::CachedRow& row) {
        ++times[k];
        got.emplace(std::string(index.views()[k]), row.info());
    });
    EXPECT_EQ(got, cache.get_many(ips));
    EXPECT_EQ(std::count(times.begin(), times.end(), 2), 0);
    return got;
}

// read_many gives get_many's rows whether it reads in chunks (few addresses asked of a big
// table) or in one pass (many): matched byte for byte (not by the column's collation, not
// a row whose address is not text), every asked address at most once, repeats and
// unknown addresses asked included.
TEST_F(GeoCache, ReadManyGivesGetManysRowsByChunksOrInOnePass) {
    { orvenlix::GeoCache create(file, options()); }
    RawDb raw(file);
    raw.exec("DROP TABLE ip_geo");
    raw.exec(
        "CREATE TABLE ip_geo (ip TEXT PRIMARY KEY COLLATE NOCASE, country TEXT, province TEXT, city TEXT,"
        " isp TEXT, asn TEXT, source TEXT, updated INTEGER)");
    raw.exec(
        "INSERT INTO ip_geo VALUES ('AB::1', 'upper', '', '', '', '', 'online', 1),"
        " (x'31302e302e302e31', 'blob', '', '', '', '', 'online', 1), ('10.9.9.9', NULL, NULL, NULL, NULL, NULL, NULL, 1)");
    orvenlix::GeoCache cache(file, options());
    std::vector<std::pair<std::string, GeoInfo>> rows;
    for (int i = 0; i < 2000; ++i)
        rows.emplace_back("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                          info("C" + std::to_string(i), "offline"));
    cache.put_many(rows);
    for (const std::size_t asked : {std::size_t{20}, std::size_t{1500}}) {
        SCOPED_TRACE(asked);
        std::vector<std::string> ips = {"ab::1", "AB::1", "10.0.0.1", "10.9.9.9", "nowhere", "10.1.0.5", "10.1.0.5"};
        for (std::size_t i = 0; ips.size() < asked; i += 3) ips.push_back(rows[i % rows.size()].first);
        const TextIndex index(ips);
        const GeoMap got = read_many_checked(cache, index, ips);
        EXPECT_EQ(got.at("AB::1").country, "upper");
        EXPECT_EQ(got.at("10.9.9.9").source, "cache");
        EXPECT_FALSE(got.contains("ab::1") || got.contains("10.0.0.1"));
    }
}

// A list in text order is walked beside rows that come in text order (as one query writes
// them) and looked up from the first row out of order on: the same rows either way.
TEST_F(GeoCache, ReadManyOfASortedListFindsRowsInAndOutOfOrder) {
    orvenlix::GeoCache cache(file, options());
    std::vector<std::pair<std::string, GeoInfo>> rows;
    for (int i = 0; i < 600; ++i)
        rows.emplace_back("10.2." + std::to_string(i), info("C" + std::to_string(i), "offline"));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    cache.put_many(rows);
    for (const bool late_rows : {false, true}) {
        SCOPED_TRACE(late_rows);
        if (late_rows)  // written after, with addresses below and among the others
            cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"0.0.0.1", info("late0", "online")},
                                                                        {"10.2.55x", info("late1", "online")}});
        std::vector<std::string> ips = {"0.0.0.1", "0.0.0.0",  "10.2.55x", "10.2.7",
                                        "10.2.7",  "10.2.599", "10.2.9x",  "zz"};
        for (std::size_t i = 0; i < rows.size(); i += 3) ips.push_back(rows[i].first);
        std::sort(ips.begin(), ips.end());
        const TextIndex index(ips);
        ASSERT_TRUE(index.sorted());
        const GeoMap got = read_many_checked(cache, index, ips);
        EXPECT_EQ(got.at("10.2.599").country, "C599");
        EXPECT_EQ(got.at("10.2.7").country, "C7");
        EXPECT_EQ(got.contains("0.0.0.1"), late_rows);
        EXPECT_EQ(got.contains("10.2.55x"), late_rows);
        EXPECT_FALSE(got.contains("0.0.0.0") || got.contains("zz"));
    }
}

TEST_F(GeoCache, ReplaceRewritesTheWholeRowAndClearKeepsTheSchema) {
    {
        orvenlix::GeoCache cache(file, options());
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("A", "offline")}});
        now += 100;
        GeoInfo second;
        second.country = "B";
        second.source = "online";
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", second}});
        RawDb raw(file);
        EXPECT_EQ(raw.row("1.1.1.1"), (std::vector<std::string>{"B", "", "", "", "", "online", std::to_string(now)}));
        cache.close();
    }
    orvenlix::GeoCache reopened(file, options());  // an existing table keeps its rows
    EXPECT_EQ(reopened.count(), 1);
    reopened.clear();
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_TRUE(reopened.get_many({"1.1.1.1"}).empty());
    reopened.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"5.5.5.5", info("A", "offline")}});
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(GeoCache, LockedFileWaitsForTheBusyTimeoutThenFails) {
    GeoCacheOptions o = options();
    o.busy_timeout_ms = 200;
    orvenlix::GeoCache cache(file, o);
    RawDb other(file);
    other.exec("BEGIN EXCLUSIVE");
    // An empty write opens no transaction, so the lock does not matter.
    EXPECT_NO_THROW(cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{}));
    const auto start = std::chrono::steady_clock::now();
    try {
        cache.get_many({"1.1.1.1"});
        FAIL() << "expected CacheError";
    } catch (const CacheError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_THROW(cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("A", "offline")}}),
                 CacheError);
    other.exec("COMMIT");
    // The lock is released on the way out: the cache works again.
    cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("A", "offline")}});
    EXPECT_EQ(cache.count(), 1);
}

// A file that is not this cache never stops the program: a damaged or foreign one is kept
// under a dated name and a new cache started; a path that cannot be opened gives a cache in
// memory. Each says so once, naming the file.
TEST_F(GeoCache, DamagedOrUnusableFilesNeverStopTheCache) {
    struct Case {
        std::string name;
        std::function<std::filesystem::path()> make;  // returns the cache path
        bool moved_aside;
    };
    const std::vector<Case> cases = {
        {"not a database",
         [&] {
             geo_testing::write_file(dir / "junk.sqlite", std::string(4096, 'j'));
             return dir / "junk.sqlite";
         },
         true},
        {"another program's table",
         [&] {
             RawDb(dir / "foreign.sqlite").exec("CREATE TABLE ip_geo (ip TEXT, location TEXT)");
             return dir / "foreign.sqlite";
         },
         true},
        {"parent is a regular file",
         [&] {
             geo_testing::write_file(dir / "plain", "x");
             return dir / "plain/geo_cache.sqlite";
         },
         false},
        {"the path is a directory",
         [&] {
             std::filesystem::create_directories(dir / "adir");
             return dir / "adir";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = c.make();
        orvenlix::GeoCache cache(path, options());
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("A", "offline")}});
        EXPECT_EQ(cache.get_many({"1.1.1.1"}).at("1.1.1.1").country, "A");
        const auto notices = cache.take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(path.string()), std::string::npos) << notices[0];
        EXPECT_TRUE(cache.take_notices().empty());  // said once
        std::vector<std::filesystem::path> aside;
        if (std::filesystem::is_directory(path.parent_path()))
            for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
                if (e.path().filename().string().rfind(path.filename().string() + ".damaged-", 0) == 0)
                    aside.push_back(e.path());
        EXPECT_EQ(aside.size(), c.moved_aside ? 1u : 0u);
        if (c.moved_aside) {
            EXPECT_NE(notices[0].find(aside[0].string()), std::string::npos) << notices[0];
        }
    }
    EXPECT_EQ(geo_testing::read_file(dir / "plain"), "x");
}

// A cache whose pages are damaged after it opened fine (one byte of each page past the
// first, its page type, overwritten): whichever use meets the damage moves the file aside,
// starts a new cache and says so once; the use itself succeeds on the new cache.
TEST_F(GeoCache, DamagedPagesFoundByAnyUseStartANewCache) {
    const std::vector<std::pair<std::string, std::function<void(orvenlix::GeoCache&)>>> uses = {
        {"get_many",
         [](orvenlix::GeoCache& c) {
             EXPECT_TRUE(c.get_many({"10.0.0.1", "10.0.9.9"}).empty());
         }},
        {"read_many",
         [](orvenlix::GeoCache& c) {
             std::vector<std::string> ips = {"10.0.0.1"};
             TextIndex asked(ips);
             int rows = 0;
             c.read_many(asked, [&](std::uint32_t, const orvenlix::CachedRow&) { ++rows; });
             EXPECT_EQ(rows, 0);
         }},
        {"put_many",
         [](orvenlix::GeoCache& c) {
             std::vector<std::pair<std::string, GeoInfo>> rows;
             for (int i = 0; i < 3000; ++i)
                 rows.emplace_back("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                                   info("N", "online"));
             c.put_many(rows);
         }},
        {"count", [](orvenlix::GeoCache& c) { EXPECT_EQ(c.count(), 0); }},
        {"clear", [](orvenlix::GeoCache& c) { c.clear(); }},
        {"set_offline_db", [](orvenlix::GeoCache& c) { c.set_offline_db("v4:1:1", true); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        TempDir here;
        const std::filesystem::path path = here / "geo_cache.sqlite";
        {
            orvenlix::GeoCache cache(path, options());
            std::vector<std::pair<std::string, GeoInfo>> rows;
            for (int i = 0; i < 5000; ++i)
                rows.emplace_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                                  info("A", "offline"));
            cache.put_many(rows);
        }
        std::string bytes = geo_testing::read_file(path);
        ASSERT_GT(bytes.size(), 4u * 16384);
        for (std::size_t page = 16384; page < bytes.size(); page += 16384) bytes[page] = '\x7f';
        geo_testing::write_file(path, bytes);

        orvenlix::GeoCache cache(path, options());
        EXPECT_TRUE(cache.take_notices().empty());  // the damage does not show at the opening
        EXPECT_NO_THROW(use(cache));
        const auto notices = cache.take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("缓存文件已损坏"), std::string::npos) << notices[0];
        int aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(here.path()))
            aside += e.path().filename().string().starts_with("geo_cache.sqlite.damaged-");
        EXPECT_EQ(aside, 1);
        // The new cache works.
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("B", "online")}});
        EXPECT_EQ(cache.get_many({"1.1.1.1"}).at("1.1.1.1").country, "B");
        EXPECT_TRUE(cache.take_notices().empty());
    }
}

// Makes a file or directory unwritable for as long as it lives: by its mode, or for root
// (whom modes do not stop) by the file system's immutable flag. ok() false when neither works.
class Unwritable {
public:
    explicit Unwritable(std::filesystem::path path) : path_(std::move(path)) {
        if (::geteuid() != 0) {
            old_ = std::filesystem::status(path_).permissions();
            std::filesystem::permissions(path_,
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            ok_ = true;
            return;
        }
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            ok_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~Unwritable() {
        if (::geteuid() != 0) {
            std::filesystem::permissions(path_, old_);
        } else if (fd_ >= 0) {
            int flags = 0;
            if (ok_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd_);
        }
    }
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    std::filesystem::perms old_{};
    int fd_ = -1;
    bool ok_ = false;
};

// A cache that cannot be written (a read-only file, or a directory where SQLite cannot make
// its journal) is still read; writes are skipped with one notice and never fail the caller.
TEST_F(GeoCache, UnwritableCacheIsReadAndWritesAreSkipped) {
    {
        orvenlix::GeoCache cache(file, options());
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("A", "offline")}});
    }
    for (const std::filesystem::path& locked : {file.parent_path(), file}) {
        SCOPED_TRACE(locked.string());
        Unwritable guard(locked);
        if (!guard.ok()) GTEST_SKIP() << "cannot make a file unwritable here";
        orvenlix::GeoCache cache(file, options());
        for (int i = 0; i < 2; ++i)
            EXPECT_NO_THROW(
                cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"2.2.2.2", info("B", "offline")}}));
        EXPECT_NO_THROW(cache.drop_source("offline"));
        EXPECT_FALSE(cache.writable());
        const auto notices = cache.take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(file.string()), std::string::npos) << notices[0];
        EXPECT_EQ(cache.get_many({"1.1.1.1", "2.2.2.2"}).size(), 1u);
    }
}

// Rows come back only for the addresses asked, as exact text, whatever the collation of a
// table made elsewhere; drop_source removes one source's rows.
TEST_F(GeoCache, RowsMatchTheAskedTextAndDropSource) {
    RawDb(dir / "nocase.sqlite")
        .exec(
            "CREATE TABLE ip_geo (ip TEXT PRIMARY KEY COLLATE NOCASE, country TEXT, province TEXT, city TEXT,"
            " isp TEXT, asn TEXT, source TEXT, updated INTEGER);"
            "INSERT INTO ip_geo VALUES ('2001:DB8::1', 'X', '', '', '', '', 'offline', 1),"
            " ('10.0.0.1', 'Y', '', '', '', '', 'online', 1)");
    orvenlix::GeoCache cache(dir / "nocase.sqlite", options());
    const GeoMap got = cache.get_many({"2001:db8::1", "10.0.0.1"});
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(got.contains("10.0.0.1"));
    cache.drop_source("offline");
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.get_many({"10.0.0.1"}).at("10.0.0.1").source, "online");
}

TEST_F(GeoCache, ThreadsShareOneConnection) {
    orvenlix::GeoCache cache(file, options());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string ip = "10." + std::to_string(t) + ".0." + std::to_string(i);
                cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{ip, info("A", "offline")}});
                EXPECT_EQ(cache.get_many({ip}).size(), 1u);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(cache.count(), 200);
}

}  // namespace
}  // namespace orvenlix
