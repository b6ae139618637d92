#include "geo_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "geo_test_support.h"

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

class GeoCacheTest : public ::testing::Test {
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

TEST_F(GeoCacheTest, StoresSixFieldsAndMapsEmptySourceToCache) {
    GeoCache cache(file, options());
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

TEST_F(GeoCacheTest, ReadsInChunksOf900) {
    GeoCache cache(file, options());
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

TEST_F(GeoCacheTest, ReplaceRewritesTheWholeRowAndClearKeepsTheSchema) {
    {
        GeoCache cache(file, options());
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", info("A", "offline")}});
        now += 100;
        GeoInfo second;
        second.country = "B";
        second.source = "online";
        cache.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.1.1.1", second}});
        RawDb raw(file);
        EXPECT_EQ(raw.row("1.1.1.1"),
                  (std::vector<std::string>{"B", "", "", "", "", "online", std::to_string(now)}));
        cache.close();
    }
    GeoCache reopened(file, options());  // an existing table keeps its rows
    EXPECT_EQ(reopened.count(), 1);
    reopened.clear();
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_TRUE(reopened.get_many({"1.1.1.1"}).empty());
    reopened.put_many(std::vector<std::pair<std::string, GeoInfo>>{{"5.5.5.5", info("A", "offline")}});
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(GeoCacheTest, LockedFileWaitsForTheBusyTimeoutThenFails) {
    GeoCacheOptions o = options();
    o.busy_timeout_ms = 200;
    GeoCache cache(file, o);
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

TEST_F(GeoCacheTest, UnusablePathsFailInTheConstructor) {
    geo_testing::write_file(dir / "plain", "x");
    EXPECT_ANY_THROW(GeoCache(dir / "plain/geo_cache.sqlite"));  // parent is a regular file
    std::filesystem::create_directories(dir / "adir");
    EXPECT_THROW(GeoCache(dir / "adir"), CacheError);  // the path is a directory
    geo_testing::write_file(dir / "junk.sqlite", std::string(4096, 'j'));
    EXPECT_THROW(GeoCache(dir / "junk.sqlite"), CacheError);  // not a database
}

TEST_F(GeoCacheTest, ThreadsShareOneConnection) {
    GeoCache cache(file, options());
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
