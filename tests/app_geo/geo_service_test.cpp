#include "app_geo/geo_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_geo/geo_cache.h"
#include "geo_test_support.h"
#include "app_geo/online_geo.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using geo_testing::FakeTime;
using geo_testing::LocalServer;
using geo_testing::ScriptedHttp;
using geo_testing::TempDir;
namespace xt = xdb::testing;

struct Report {
    std::int64_t done, total;
    std::string text;
    bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "(" << r.done << ", " << r.total << ", " << r.text << ")";
}

std::string ip4(int i) {
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

// IPv4 database: 10.0.0.0/8 is 中国|广东省|深圳市|电信|CN, 20.0.0.0/24 has an empty isp,
// 30.0.0.0/24 is Reserved; everything else is uncovered.
xt::XdbLayout service_db() {
    xt::XdbLayout s;
    s.structure = 3;
    s.ip_version = 4;
    s.ranges = {{"10.0.0.0", "10.255.255.255", "中国|广东省|深圳市|电信|CN"},
                {"20.0.0.0", "20.0.0.255", "中国|广东省|深圳市||CN"},
                {"30.0.0.0", "30.0.0.255", "Reserved||||"}};
    return s;
}

class GeoService : public ::testing::Test {
protected:
    TempDir dir;
    FakeTime time;
    std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
    std::vector<Report> reports;
    ProgressCallback progress = [this](std::int64_t d, std::int64_t t, const std::string& s) {
        reports.push_back({d, t, s});
    };

    GeoService() {
        // The online service answers every address with success, except those starting
        // with "30." (a failure) and batches holding "fail-batch" (HTTP 500).
        http->answer = [](const std::string& body) {
            if (body.find("fail-batch") != std::string::npos) return HttpResponse{500, {}, ""};
            nlohmann::json out = nlohmann::json::array();
            for (const auto& q : nlohmann::json::parse(body)) {
                const std::string ip = q["query"];
                if (ip.rfind("30.", 0) == 0)
                    out.push_back({{"status", "fail"}, {"message", "reserved range"}, {"query", ip}});
                else
                    out.push_back({{"status", "success"},
                                   {"query", ip},
                                   {"country", "Online"},
                                   {"regionName", "R"},
                                   {"city", "C"},
                                   {"isp", "I"},
                                   {"as", "AS1"},
                                   {"countryCode", "ON"}});
            }
            return HttpResponse{200, {}, out.dump()};
        };
    }
    std::unique_ptr<orvenlix::GeoService> service() { return service_over(dir.path()); }
    std::unique_ptr<orvenlix::GeoService> service_over(const std::filesystem::path& data_dir) {
        GeoServiceOptions o;
        o.http = http;
        o.clock = time.clock();
        o.sleep = time.sleep();
        o.online_endpoint = "http://unused.invalid/batch";
        return std::make_unique<orvenlix::GeoService>(data_dir, std::move(o));
    }
    void install_db() { xt::write_xdb(dir / XDB_V4_NAME, service_db()); }
    // The addresses sent online, in order.
    std::vector<std::string> asked_online() {
        std::vector<std::string> out;
        for (const auto& body : http->bodies)
            for (const auto& q : nlohmann::json::parse(body)) out.push_back(q["query"]);
        return out;
    }
};

TEST_F(GeoService, EmptyListReportsOnlyTheCacheAndTheEnd) {
    auto geo = service();
    EXPECT_TRUE(geo->query({}, {GeoSource::offline, true, progress}).empty());
    EXPECT_EQ(reports,
              (std::vector<Report>{{0, 0, "读取本地缓存…"}, {0, 0, "缓存命中 0 / 0 条"}, {0, 0, "归属查询完成"}}));
}

TEST_F(GeoService, NoDatabase) {
    auto geo = service();
    EXPECT_FALSE(geo->offline_available());
    EXPECT_EQ(geo->offline()->describe(), "未安装离线库");
    GeoInfo cached;
    cached.country = "中国";
    cached.country_code = "CN";  // never stored
    cached.source = "offline";
    GeoInfo from_online = cached;
    from_online.source = "online";
    GeoInfo no_source = cached;
    no_source.source = "";
    geo->cache().put_many(std::vector<std::pair<std::string, GeoInfo>>{
        {"1.1.1.1", cached}, {"2.2.2.2", from_online}, {"3.3.3.3", no_source}});

    // every address cached: no error, sources as stored
    const GeoMap got = geo->query({"1.1.1.1", "2.2.2.2", "3.3.3.3", "1.1.1.1"}, {GeoSource::offline, true, progress});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.at("1.1.1.1"), (GeoInfo{"中国", "", "", "", "", "", "offline", ""}));
    EXPECT_EQ(got.at("2.2.2.2").source, "online");
    EXPECT_EQ(got.at("3.3.3.3").source, "cache");
    EXPECT_EQ(reports.back(), (Report{3, 3, "归属查询完成"}));

    // one address not cached: the error, after the two cache reports only
    reports.clear();
    try {
        geo->query({"1.1.1.1", "9.9.9.9"}, {GeoSource::offline, true, progress});
        FAIL() << "expected GeoError";
    } catch (const GeoError& e) {
        EXPECT_EQ(std::string(e.what()), "离线库尚未安装，请先点击「更新离线库」下载");
        EXPECT_EQ(e.kind(), GeoFailure::no_database);
    }
    EXPECT_EQ(reports, (std::vector<Report>{{0, 2, "读取本地缓存…"}, {1, 2, "缓存命中 1 / 2 条"}}));

    // auto: no offline report; uncached addresses go online; unknown source: cache only
    reports.clear();
    const GeoMap automatic = geo->query({"1.1.1.1", "9.9.9.9"}, {GeoSource::automatic, true, progress});
    EXPECT_EQ(automatic.at("9.9.9.9").source, "online");
    EXPECT_EQ(asked_online(), (std::vector<std::string>{"9.9.9.9"}));
    for (const auto& r : reports) EXPECT_EQ(r.text.find("离线库"), std::string::npos) << r;
    const GeoMap other = geo->query({"1.1.1.1", "8.8.8.8"}, {.source = GeoSource::cache_only});
    EXPECT_EQ(other.at("8.8.8.8"), (GeoInfo{"", "", "", "", "", "", "missing", ""}));
    EXPECT_EQ(http->bodies.size(), 1u);
}

// The offline stage reports every 300th address, counting it done.
TEST_F(GeoService, OfflineStageReportsEvery300thHit) {
    install_db();
    auto geo = service();
    ASSERT_TRUE(geo->offline_available());
    std::vector<std::string> ips;
    for (int i = 0; i < 650; ++i) ips.push_back(ip4(i + 1));
    std::vector<std::string> with_repeats = ips;
    with_repeats.insert(with_repeats.end(), ips.begin(), ips.begin() + 10);

    const GeoMap got = geo->query(with_repeats, {GeoSource::offline, true, progress});
    EXPECT_EQ(got.size(), 650u);
    EXPECT_EQ(got.at(ips[0]), (GeoInfo{"中国", "广东省", "深圳市", "电信", "", "CN", "offline", ""}));
    EXPECT_EQ(reports, (std::vector<Report>{{0, 650, "读取本地缓存…"},
                                            {0, 650, "缓存命中 0 / 650 条"},
                                            {0, 650, "离线库查询中（650 条）…"},
                                            {300, 650, "离线库查询中（300/650）…"},
                                            {600, 650, "离线库查询中（600/650）…"},
                                            {650, 650, "离线库查询中（650/650）…"},
                                            {650, 650, "离线库命中 650 条，剩余 0 条待在线查询"},
                                            {650, 650, "归属查询完成"}}));
    EXPECT_EQ(geo->cache().count(), 650);

    // again: answered by the cache alone, with the stored source and no country code
    reports.clear();
    const GeoMap again = geo->query(ips, {GeoSource::offline, true, progress});
    EXPECT_EQ(again.at(ips[0]), (GeoInfo{"中国", "广东省", "深圳市", "电信", "", "", "offline", ""}));
    EXPECT_EQ(reports,
              (std::vector<Report>{
                  {0, 650, "读取本地缓存…"}, {650, 650, "缓存命中 650 / 650 条"}, {650, 650, "归属查询完成"}}));
    EXPECT_TRUE(http->bodies.empty());
}

TEST_F(GeoService, LastAddressUnansweredWithoutCache) {
    install_db();
    auto geo = service();
    std::vector<std::string> ips;
    for (int i = 0; i < 649; ++i) ips.push_back(ip4(i + 1));
    ips.push_back("99.0.0.1");
    const GeoMap got = geo->query(ips, {GeoSource::offline, false, progress});
    EXPECT_EQ(got.at("99.0.0.1"), (GeoInfo{"", "", "", "", "", "", "missing", ""}));
    EXPECT_EQ(reports, (std::vector<Report>{{0, 650, "离线库查询中（650 条）…"},
                                            {300, 650, "离线库查询中（300/650）…"},
                                            {600, 650, "离线库查询中（600/650）…"},
                                            {649, 650, "离线库命中 649 条，剩余 1 条待在线查询"},
                                            {649, 650, "归属查询完成"}}));
    EXPECT_EQ(geo->cache().count(), 0);  // use_cache false: never written
}

TEST_F(GeoService, AutoSendsThinAnswersOnline) {
    install_db();
    auto geo = service();
    GeoInfo thin_cached;
    thin_cached.country = "中国";  // thin, but cached answers never go online
    thin_cached.source = "offline";
    geo->cache().put_many(std::vector<std::pair<std::string, GeoInfo>>{{"20.0.0.99", thin_cached}});

    const GeoMap got = geo->query({"10.0.0.1", "20.0.0.1", "99.0.0.1", "30.0.0.1", "20.0.0.99"},
                                  {GeoSource::automatic, true, progress});
    // pending first, then the thin offline answers in lookup order
    EXPECT_EQ(asked_online(), (std::vector<std::string>{"99.0.0.1", "20.0.0.1", "30.0.0.1"}));
    EXPECT_EQ(got.at("10.0.0.1").source, "offline");
    EXPECT_EQ(got.at("20.0.0.1"), (GeoInfo{"Online", "R", "C", "I", "AS1", "ON", "online", ""}));
    EXPECT_EQ(got.at("99.0.0.1").source, "online");
    // the reserved answer is replaced by the online failure record
    EXPECT_EQ(got.at("30.0.0.1"), (GeoInfo{"", "", "", "", "", "", "online-fail", "reserved range"}));
    EXPECT_EQ(got.at("20.0.0.99").source, "offline");
    const auto tail = std::vector<Report>(reports.end() - 4, reports.end());
    // done: 1 cached + 3 offline answers; the batch of 3 then raises it to at most total
    EXPECT_EQ(tail, (std::vector<Report>{{4, 5, "离线库命中 3 条，剩余 1 条待在线查询"},
                                         {4, 5, "在线查询第 1/1 批（3 条）…"},
                                         {5, 5, "在线查询中… 成功 2 条 / 失败 1 条"},
                                         {5, 5, "归属查询完成"}}));
    // good online answers are cached (replacing the offline row); failures are not
    const GeoMap cached = geo->cache().get_many({"20.0.0.1", "30.0.0.1", "99.0.0.1"});
    EXPECT_EQ(cached.at("20.0.0.1").source, "online");
    EXPECT_EQ(cached.at("99.0.0.1").source, "online");
    EXPECT_EQ(cached.at("30.0.0.1").source, "offline");  // from the offline stage's write
}

TEST_F(GeoService, OnlineBatchesAndAFailedBatch) {
    auto geo = service();
    std::vector<std::string> ips;
    for (int i = 0; i < 250; ++i) ips.push_back(ip4(i + 1));
    ips[100] = "fail-batch";  // the second batch fails three times
    const GeoMap got = geo->query(ips, {GeoSource::online, true, progress});
    const std::vector<Report> want = {
        {0, 250, "读取本地缓存…"},
        {0, 250, "缓存命中 0 / 250 条"},
        {0, 250, "在线查询第 1/3 批（100 条）…"},
        {100, 250, "在线查询中… 成功 100 条 / 失败 0 条"},
        {100, 250, "在线查询第 2/3 批（100 条）…"},
        {100, 250, "在线查询失败：HTTP 500"},
        {100, 250, "在线查询第 3/3 批（50 条）…"},
        {150, 250, "在线查询中… 成功 150 条 / 失败 100 条"},
        {150, 250, "归属查询完成"},
    };
    EXPECT_EQ(reports, want);
    EXPECT_EQ(time.sleeps, (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(got.size(), 250u);
    EXPECT_EQ(got.at(ips[150]).source, "missing");
    EXPECT_EQ(got.at(ips[249]).source, "online");
    EXPECT_EQ(geo->cache().count(), 150);
}

TEST_F(GeoService, CancelAndThrowingProgressWriteNothing) {
    install_db();
    auto geo = service();
    std::vector<std::string> ips;
    for (int i = 0; i < 650; ++i) ips.push_back(ip4(i + 1));
    int lookups = 0;
    EXPECT_THROW(geo->query(ips, {GeoSource::offline, true, {}, [&] { return ++lookups > 10; }}), Canceled);
    EXPECT_EQ(lookups, 11);
    EXPECT_THROW(geo->query(ips, {GeoSource::offline, true,
                                  [](std::int64_t, std::int64_t, const std::string& t) {
                                      if (t == "离线库查询中（600/650）…") throw Canceled();
                                  }}),
                 Canceled);
    EXPECT_EQ(geo->cache().count(), 0);
    // cancel before an online batch
    EXPECT_THROW(geo->query({"99.0.0.1"}, {GeoSource::online, true, {}, [] { return true; }}), Canceled);
    EXPECT_TRUE(http->bodies.empty());
}

// The cache's rows are matched to the addresses asked, not counted: a table whose ip
// column ignores case must not make an asked address vanish from the result.
TEST_F(GeoService, EveryAskedAddressGetsARecordWhateverTheCacheCollation) {
    install_db();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / CACHE_NAME).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE ip_geo (ip TEXT PRIMARY KEY COLLATE NOCASE, country TEXT, province TEXT,"
                               " city TEXT, isp TEXT, asn TEXT, source TEXT, updated INTEGER);"
                               "INSERT INTO ip_geo VALUES ('2001:DB8::1', 'X', '', '', '', '', 'online', 1),"
                               " ('10.0.0.1', 'Y', '', '', '', '', 'online', 1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto geo = service();
    const GeoMap got = geo->query({"2001:db8::1", "10.0.0.1"}, {.source = GeoSource::offline});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at("2001:db8::1").source, "missing");
    EXPECT_EQ(got.at("10.0.0.1").country, "Y");
}

// locate() runs the same pipeline as query() and answers in the order asked: for every
// source, over a list with repeats and every kind of answer (cached, offline, thin, reserved,
// online, failed online, uncovered), each address gets query()'s record, the same reports
// and the same cache writes, and addresses of one region share one record.
TEST_F(GeoService, LocateAnswersWhatQueryAnswersInTheOrderAsked) {
    std::vector<std::string> ips = {"10.0.0.1", "20.0.0.1", "99.0.0.1", "30.0.0.1", "20.0.0.99", "10.0.0.1", "fail"};
    for (int i = 0; i < 40; ++i) ips.push_back(ip4(1000 + i));  // one region
    GeoInfo cached;
    cached.country = "中国";
    cached.source = "offline";
    for (const GeoSource source :
         {GeoSource::automatic, GeoSource::offline, GeoSource::online, GeoSource::cache_only}) {
        SCOPED_TRACE(static_cast<int>(source));
        TempDir for_query, for_locate;
        std::vector<Report> query_reports, locate_reports;
        GeoMap by_query, query_cached, locate_cached;
        GeoAnswers by_locate;
        for (const bool locating : {false, true}) {
            const std::filesystem::path d = (locating ? for_locate : for_query).path();
            xt::write_xdb(d / XDB_V4_NAME, service_db());
            auto geo = service_over(d);
            geo->cache().put_many(std::vector<std::pair<std::string, GeoInfo>>{{"20.0.0.99", cached}});
            std::vector<Report>& seen = locating ? locate_reports : query_reports;
            const GeoQueryOptions options{source, true, [&seen](std::int64_t a, std::int64_t b, const std::string& t) {
                                              seen.push_back({a, b, t});
                                          }};
            if (locating)
                by_locate = geo->locate(ips, options);
            else
                by_query = geo->query(ips, options);
            (locating ? locate_cached : query_cached) = geo->cache().get_many(ips);
        }
        EXPECT_EQ(locate_reports, query_reports);
        EXPECT_EQ(locate_cached, query_cached);
        ASSERT_EQ(by_locate.place_of.size(), ips.size());
        for (std::size_t k = 0; k < ips.size(); ++k) {
            SCOPED_TRACE(ips[k]);
            const GeoInfo* got = by_locate.find(k);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(*got, by_query.at(ips[k]));
        }
        if (source != GeoSource::online) {  // each online answer is a record of its own
            EXPECT_EQ(by_locate.place_of[7], by_locate.place_of.back());
            EXPECT_LT(by_locate.places.size(), 12u);
        }
    }
}

// The offline answers go into the cache beside the caller: the rows are the answers (each
// with its own region's texts), a query right after sees them all from the cache, and so does another
// connection once the service has closed.
TEST_F(GeoService, OfflineAnswersWrittenBesideAreThereForTheNextUse) {
    install_db();
    std::vector<std::string> ips;
    for (int i = 0; i < 3000; ++i) ips.push_back(ip4(i * 7));
    ips.insert(ips.begin() + 5, {"20.0.0.9", "30.0.0.1", "99.0.0.1", "20.0.0.7"});
    auto geo = service();
    const GeoAnswers located = geo->locate(ips, {.source = GeoSource::offline});
    const GeoMap again = geo->query(ips, {.source = GeoSource::cache_only});
    for (std::size_t k = 0; k < ips.size(); ++k) {
        SCOPED_TRACE(ips[k]);
        const GeoInfo* want = located.find(k);
        ASSERT_NE(want, nullptr);
        if (want->source == "missing") {
            EXPECT_EQ(again.at(ips[k]).source, "missing");
            continue;
        }
        EXPECT_EQ(want->source, "offline");
        GeoInfo stored = *want;
        stored.country_code.clear();  // (the cache keeps no country code)
        EXPECT_EQ(again.at(ips[k]), stored);
    }
    EXPECT_EQ(again.at("20.0.0.9").isp, "");
    EXPECT_EQ(again.at("30.0.0.1").country, "保留地址");
    EXPECT_EQ(again.at("10.0.0.7").city, "深圳市");
    geo->locate({"10.9.9.9"}, {.source = GeoSource::offline});
    geo->close();
    orvenlix::GeoCache other(dir / CACHE_NAME);
    EXPECT_EQ(other.count(), static_cast<std::int64_t>(ips.size()));  // 3003 answered, one new
}

// Cached rows written by another program, in no address order: two addresses share a
// record exactly when all six stored texts agree (a NUL inside a text included, and more
// distinct records than the first table of places holds), and each record is its row's.
TEST_F(GeoService, CachedRowsShareARecordExactlyWhenAllSixTextsAgree) {
    struct Row {
        std::string ip;
        std::vector<std::string> texts;  // country, province, city, isp, asn, source
    };
    using namespace std::string_literals;
    std::vector<Row> rows = {
        {"1.0.0.1", {"中国", "广东省", "深圳市", "电信", "", "offline"}},
        {"1.0.0.2", {"中国", "广东省", "深圳市", "电信", "", "offline"}},
        {"1.0.0.3", {"中国", "广东省", "深圳市", "电信", "AS1", "offline"}},
        {"1.0.0.4", {"中国", "广东省", "深圳市", "电信", "", "online"}},
        {"1.0.0.5", {"中国", "广东省", "深圳市", "电信", "", ""}},       // read as source "cache"
        {"1.0.0.6", {"中国", "广东省", "深圳市", "电信", "", "cache"}},  // the same record as the row before
        {"1.0.0.7", {"a\0"s, "", "x", "", "", "offline"}},
        {"1.0.0.8", {"a", "\0"s, "x", "", "", "offline"}},
        {"1.0.0.9", {"a", "", "\0x"s, "", "", "offline"}},
    };
    for (int i = 0; i < 300; ++i)  // 150 more records, two addresses each
        rows.push_back({"2.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                        {"中国", "省", "市" + std::to_string(i % 150), "移动", "", "offline"}});
    std::vector<std::size_t> written(rows.size());
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = (i * 7919) % rows.size();  // shuffled
    { orvenlix::GeoCache create(dir / CACHE_NAME); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / CACHE_NAME).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO ip_geo VALUES (?, ?, ?, ?, ?, ?, ?, 1)", -1, &insert, nullptr),
              SQLITE_OK);
    for (const std::size_t i : written) {
        sqlite3_bind_text(insert, 1, rows[i].ip.data(), static_cast<int>(rows[i].ip.size()), SQLITE_STATIC);
        for (int c = 0; c < 6; ++c) {
            const std::string& t = rows[i].texts[c];
            sqlite3_bind_text(insert, c + 2, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        }
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);

    std::vector<std::string> ips;
    for (const Row& r : rows) ips.push_back(r.ip);
    for (const bool few : {false, true}) {  // the asked rows read by address, or in one pass over the table
        SCOPED_TRACE(few ? "read by address" : "one pass");
        const std::vector<std::string> asked = few ? std::vector<std::string>(ips.begin(), ips.begin() + 9) : ips;
        const GeoAnswers got = service()->locate(asked, {.source = GeoSource::cache_only});
        ASSERT_EQ(got.place_of.size(), asked.size());
        const auto texts_of = [&](std::size_t k) {
            std::vector<std::string> t = rows[k].texts;
            if (t[5].empty()) t[5] = "cache";
            return t;
        };
        for (std::size_t a = 0; a < asked.size(); ++a) {
            SCOPED_TRACE(asked[a]);
            const GeoInfo* g = got.find(a);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ((std::vector<std::string>{g->country, g->province, g->city, g->isp, g->asn, g->source}),
                      texts_of(a));
            for (std::size_t b = 0; b < a; ++b)
                EXPECT_EQ(got.place_of[a] == got.place_of[b], texts_of(a) == texts_of(b)) << asked[b];
        }
    }
}

// ---- install_offline --------------------------------------------------------------------

// A database of at least 1,000,000 bytes whose every region starts with `tag`.
std::string big_db(const std::string& tag) {
    xt::XdbLayout s;
    s.structure = 3;
    s.ip_version = 4;
    for (int i = 0; i < 40000; ++i) {
        const std::string base = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".";
        s.ranges.push_back({base + "0", base + "255", tag + "|省|市|运营商|CN"});
    }
    const auto bytes = xt::build_xdb(s);
    return std::string(bytes.begin(), bytes.end());
}

class GeoServiceInstall : public ::testing::Test {
protected:
    TempDir dir;
    LocalServer server;
    std::atomic<int> served{0};
    const std::string db_a = big_db("A");
    const std::string db_b = big_db("B");

    GeoServiceInstall() {
        server.server.Get(R"(/db/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(served++ % 2 ? db_b : db_a, "application/octet-stream");
        });
        server.server.Get(R"(/missing/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.start();
    }
    std::unique_ptr<orvenlix::GeoService> service(const std::string& path) {
        GeoServiceOptions o;
        o.mirrors = {{"Local", server.url(path)}};
        return std::make_unique<orvenlix::GeoService>(dir.path(), std::move(o));
    }
};

TEST_F(GeoServiceInstall, InstallReloadsAndFailureKeepsTheOldLookup) {
    auto geo = service("/db/{name}");
    EXPECT_FALSE(geo->offline_available());
    EXPECT_EQ(geo->install_offline(XdbFamily::v4), dir / XDB_V4_NAME);
    EXPECT_TRUE(geo->offline_available());
    EXPECT_EQ(geo->offline()->query("10.0.0.1")->country, "A");
    EXPECT_EQ(geo->meta().install(XdbFamily::v4)->source, "Local");
    EXPECT_EQ(geo->meta().install(XdbFamily::v4)->size, static_cast<std::int64_t>(db_a.size()));

    const auto before = geo->offline();
    auto failing = service("/missing/{name}");
    const auto kept = failing->offline();
    EXPECT_THROW(failing->install_offline(XdbFamily::v4), GeoError);
    EXPECT_EQ(failing->offline(), kept);
    EXPECT_EQ(geo->offline(), before);
    failing->close();
}

// The previous database's answers leave the cache with it; online answers stay.
TEST_F(GeoServiceInstall, InstallDropsTheOfflineRowsOfTheCache) {
    auto geo = service("/db/{name}");
    GeoInfo old_offline{"旧库", "", "", "", "", "", "offline", ""};
    GeoInfo online{"Online", "R", "C", "I", "AS1", "", "online", ""};
    geo->cache().put_many(std::vector<std::pair<std::string, GeoInfo>>{{"10.0.0.1", old_offline}, {"8.8.8.8", online}});
    geo->install_offline(XdbFamily::v4);
    EXPECT_EQ(geo->cache().count(), 1);
    EXPECT_EQ(geo->query({"10.0.0.1"}, {.source = GeoSource::offline}).at("10.0.0.1").country,
              "A");  // the new database answers
    EXPECT_EQ(geo->query({"8.8.8.8"}, {.source = GeoSource::offline}).at("8.8.8.8").country, "Online");
}

// A run that read the old database before another process installed a new one answers by
// the old one but leaves the cache alone: it neither writes back its answers nor uses the
// new database's; the next run answers by the new database, also from the cache.
TEST_F(GeoServiceInstall, RunOnAReplacedDatabaseNeitherWritesNorReadsItsCache) {
    std::vector<std::string> ips;
    for (int i = 0; i < 500; ++i) ips.push_back(ip4(i * 256 + 1));
    service("/db/{name}")->install_offline(XdbFamily::v4);  // A
    auto locating = service("/db/{name}");                  // reads A
    locating->query({ips[0]}, {.source = GeoSource::offline});
    service("/db/{name}")->install_offline(XdbFamily::v4);  // B, by "another process"
    const GeoMap old = locating->query(ips, {.source = GeoSource::offline});
    EXPECT_EQ(old.at(ips[7]).country, "A");  // its own database
    for (int run = 0; run < 2; ++run) {      // from the database, then from the cache
        auto next = service("/db/{name}");
        const GeoMap got = next->query(ips, {.source = GeoSource::offline});
        for (const auto& ip : ips) ASSERT_EQ(got.at(ip).country, "B") << ip << " run " << run;
        EXPECT_EQ(next->cache().count(), static_cast<std::int64_t>(ips.size()));
    }
    // The stale run, asked again, still gives its own answers and not the cache's B.
    EXPECT_EQ(locating->query({ips[9]}, {.source = GeoSource::offline}).at(ips[9]).country, "A");
}

// A database file that is there but cut short or not a database is named damaged, with how
// to put it right, instead of failing every lookup or passing for a missing database.
TEST_F(GeoServiceInstall, DamagedDatabaseIsNamedWithTheWayToReinstall) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"cut short", db_a.substr(0, db_a.size() - 1000)},
        {"not a database", std::string(600000, 'x')},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        geo_testing::write_file(dir / XDB_V4_NAME, bytes);
        auto geo = service("/db/{name}");
        EXPECT_FALSE(geo->offline_available());
        try {
            geo->query({"10.0.0.1"}, {.source = GeoSource::offline});
            ADD_FAILURE() << "located";
        } catch (const GeoError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("离线库文件已损坏（" + (dir / XDB_V4_NAME).string())) << what;
            EXPECT_TRUE(what.ends_with(REINSTALL_HINT)) << what;
            // A front end words it from its kind and facts.
            EXPECT_EQ(e.kind(), GeoFailure::damaged_database);
            EXPECT_TRUE(e.facts().starts_with((dir / XDB_V4_NAME).string() + "：")) << e.facts();
        }
    }
}

// An install (download, move, reload) while another thread runs queries: every query sees
// one complete lookup, old or new, and never an error.
TEST_F(GeoServiceInstall, InstallWhileQueriesRun) {
    auto geo = service("/db/{name}");
    geo->install_offline(XdbFamily::v4);
    std::vector<std::string> ips;
    for (int i = 0; i < 2000; ++i) ips.push_back(ip4(i * 7 % 40000 * 256 + 1));
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::thread reader([&] {
        while (!stop) {
            const GeoMap got = geo->query(ips, {.source = GeoSource::offline, .use_cache = false});
            const std::string tag = got.at(ips[0]).country;
            ASSERT_TRUE(tag == "A" || tag == "B") << tag;
            for (const auto& ip : ips) ASSERT_EQ(got.at(ip).country, tag) << ip;  // one lookup per query
            ++queries;
        }
    });
    std::thread cached_reader([&] {
        while (!stop) geo->query(ips, {.source = GeoSource::offline});  // the cache shared across threads
    });
    for (int i = 0; i < 4; ++i) {
        geo->install_offline(XdbFamily::v4);
        geo->reload_offline();
    }
    while (queries < 2) std::this_thread::yield();
    stop = true;
    reader.join();
    cached_reader.join();
    EXPECT_EQ(served, 5);
}

}  // namespace
}  // namespace orvenlix
