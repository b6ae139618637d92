/*
 * Tests for log analysis. They cover analyze on sample, empty and edge records, with and without a
 * locator, and the order of ties. They also check that the two-thread path and _aggregate give the
 * same report as analyze, and cover IpSummary's texts and the counting maps. FakeGeo stands in for
 * the location service and records what it was asked. The small helpers flatten each map into a
 * vector in its own iteration order, so one EXPECT_EQ checks both the entries and their order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <tuple>

#include "app_cc/report/analysis.h"
#include "app_cc/report/analysis_internal.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/rules/rules.h"
#include "test_util.h"

namespace orvenlix {
namespace {

using test::parse_lines;
using test::varied_log;

// Keys come out in the map's own iteration order, so comparing the result checks order as well as
// membership.
std::vector<std::string> keys(const CountMap& m) {
    std::vector<std::string> k;
    for (auto& [key, v] : m) k.push_back(key);
    return k;
}
// Each overload copies a map's pairs in iteration order: CountMap through entries(), the
// enum-keyed maps through their begin..end range.
std::vector<std::pair<std::string, std::int64_t>> items(const CountMap& m) { return m.entries(); }
template <class E>
std::vector<std::pair<E, std::int64_t>> items(const EnumCounts<E>& m) {
    return {m.begin(), m.end()};
}
template <class E>
std::vector<std::pair<E, std::int64_t>> items(const RowEnums<E>& m) {
    return {m.begin(), m.end()};
}
template <class E>
using EnumItems = std::vector<std::pair<E, std::int64_t>>;

// A locator that answers from a fixed table and reports progress like the service.
class FakeGeo : public GeoLocator {
public:
    // IPs missing from this table are left out of the returned map, which is how a test makes an
    // address unlocated.
    GeoMap answers;
    // Holds only the list of the latest call, so a test can check which addresses analyze asked
    // about and in what order.
    std::vector<std::string> asked;
    GeoSource asked_source = GeoSource::automatic;
    // When set, query throws before touching progress, so the GeoError reaches analyze's caller
    // unchanged.
    bool throw_error = false;

    // Progress is reported once per asked IP, found or not, with done running 1..ips.size() and
    // the text "离线 " plus the IP.
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        const ProgressCallback& progress = options.progress;
        asked = ips;
        asked_source = options.source;
        if (throw_error) throw GeoError("离线库尚未安装，请先点击「更新离线库」下载");
        GeoMap out;
        std::int64_t done = 0;
        for (auto& ip : ips) {
            auto it = answers.find(ip);
            if (it != answers.end()) out[ip] = it->second;
            if (progress) progress(++done, static_cast<std::int64_t>(ips.size()), "离线 " + ip);
        }
        return out;
    }
};

// The country code defaults to empty, and every place is marked as coming from the offline source.
GeoInfo place(std::string country, std::string province, std::string city, std::string isp, std::string code = "") {
    GeoInfo g;
    g.country = std::move(country);
    g.province = std::move(province);
    g.city = std::move(city);
    g.isp = std::move(isp);
    g.country_code = std::move(code);
    g.source = "offline";
    return g;
}

// With no locator every record stays unlocated, so the country is 未知 for all 10 records and the
// scope is unknown.
TEST(Analyze, SampleWithoutService) {
    ParsedLog s = sample_records();
    AnalysisReport r = analyze(s.records);

    EXPECT_EQ(r.total, 10);
    EXPECT_EQ(r.unique_ips, 9);
    EXPECT_EQ(r.date_min, "2026-09-20");
    EXPECT_EQ(r.date_max, "2026-09-22");
    using Items = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(
        items(r.by_path_seg),
        (Items{
            {"/xinfang", 3}, {"/", 2}, {"/.env", 1}, {"/.git", 1}, {"/app", 1}, {"/actuator", 1}, {"/wp-content", 1}}));
    // The order here is not by count (nmap with 1 comes before challenge_flood with 2), so by_tool
    // keeps the order in which each tool was first seen.
    EXPECT_EQ(items(r.by_tool), (Items{{"in_blacklist", 3},
                                       {"empty_or_short_ua", 3},
                                       {"nmap", 1},
                                       {"challenge_flood", 2},
                                       {"python-requests", 1}}));
    EXPECT_EQ(items(r.by_verdict), (EnumItems<Verdict>{{Verdict::confirmed, 7}, {Verdict::review, 3}}));
    EXPECT_EQ(items(r.by_country), (Items{{"未知", 10}}));
    ASSERT_EQ(r.net16.size(), 9u);
    EXPECT_EQ(r.net16.entries()[0], (std::pair<std::string, std::int64_t>{"91.224.0.0/16", 2}));
    EXPECT_EQ(keys(r.net16)[1], "111.18.0.0/16");
    EXPECT_EQ(keys(r.net24)[0], "91.224.10.0/24");

    ASSERT_EQ(r.ip_stats.size(), 9u);
    const auto& [ip, first] = r.ip_stats[0];
    EXPECT_EQ(ip, "91.224.10.3");
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(first.verdict, Verdict::confirmed);
    EXPECT_EQ(items(first.methods), (EnumItems<Method>{{Method::ua_empty, 1}, {Method::ua_tool, 1}}));
    EXPECT_EQ(first.sample_url(), "/.env");
    EXPECT_EQ(first.sample_reason(), "empty_or_short_ua");
    EXPECT_EQ(r.ip_stats[1].first, "111.18.46.252");
    EXPECT_EQ(r.ip_stats[8].first, "223.74.226.136");

    EXPECT_EQ(r.review_ips, (std::vector<std::string>{"183.199.17.8", "120.239.15.135"}));
    EXPECT_TRUE(r.nat_risk_ips.empty());
    // The flood counts are the texts after "count=" in the two challenge reasons, kept as text.
    EXPECT_EQ(r.flood_counts, (std::vector<std::string>{"131", "58"}));
    ASSERT_EQ(r.type_reason.size(), 3u);
    EXPECT_EQ(r.type_reason[1].first, "ua");
    // Challenge reasons keep their whole text, count included, while blacklisted UAs are keyed as
    // "ua_blacklist:" plus the tool.
    EXPECT_EQ(items(r.type_reason[1].second),
              (Items{{"empty_or_short_ua", 3}, {"ua_blacklist:nmap", 1}, {"ua_blacklist:python-requests", 1}}));
    EXPECT_EQ(keys(r.type_reason[2].second),
              (std::vector<std::string>{"challenge_flood count=131", "challenge_flood count=58"}));

    // Record annotations.
    const char* methods[] = {"已知恶意IP黑名单命中",  "空/短 UA 隐匿探测",     "恶意工具/扫描器 UA",
                             "挑战验证洪水 (CC洪水)", "空/短 UA 隐匿探测",     "已知恶意IP黑名单命中",
                             "恶意工具/扫描器 UA",    "挑战验证洪水 (CC洪水)", "空/短 UA 隐匿探测",
                             "已知恶意IP黑名单命中"};
    // analyze writes its labels into the records themselves, so they are checked on the input
    // after the call.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(s.records[i].method(), methods[i]) << i;
        EXPECT_EQ(s.records[i].country(), "未知");
        EXPECT_EQ(s.records[i].scope(), "unknown");
    }
    EXPECT_EQ(s.records[3].mnote(), "短时间内触发大量验证码/挑战 (count=131)");
    EXPECT_EQ(s.records[6].mnote(), "命中恶意 UA：Python 脚本爬虫");
    EXPECT_EQ(s.records[2].tool(), "nmap");
    EXPECT_EQ(s.records[1].verdict(), "疑似误判-需复核");
}

// Empty input gives a report of zeros and empty texts rather than throwing, and no hour bucket is
// touched.
TEST(Analyze, NoRecords) {
    std::vector<LogRecord> none;
    AnalysisReport r = analyze(none);
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(r.date_min, "");
    EXPECT_TRUE(r.by_action.empty());
    EXPECT_TRUE(r.ip_stats.empty());
    EXPECT_TRUE(r.type_reason.empty());
    for (auto h : r.by_hour) EXPECT_EQ(h, 0);
}

// Each line is tab-separated, beginning with time, action, type, IP, reason and URL.
TEST(Analyze, EdgeRecords) {
    const std::string url250(250, 'u');
    ParsedLog log = parse_lines({
        "2026-01-02 03:04:05\t\t\t\tempty_or_short_ua\t/a\t-",                   // empty ip/action/type
        "short\tBLOCK\tua\t2001:db8::1\tempty_or_short_ua\t/" + url250 + "\t-",  // IPv6
        "2026-01-01\tBLOCK\tua\t010.1.2.3\tempty_or_short_ua\t/b\t-",            // not strict IPv4
        "2026-01-03 10:00:00\tBLOCK\tua\t5.5.5.5\tx\t/c\t-",                     // 高度可疑
        "2026-01-03 10:00:01\tBLOCK\tua\t5.5.5.5\tempty_or_short_ua\t/d\t-",     // review (count 2)
        "2026-01-03 10:00:02\tBLOCK\tchallenge\t6.6.6.6\tcount=\xEF\xBC\x90\xEF\xBC\x97\t/\t-",
        "2026-01-03 10:00:03\tBLOCK\t?\t7.7.7.7\t?\t/\t-",
        "2026-01-02 03:04:06\tBLOCK\tua\t\tempty_or_short_ua\t/a\t-",  // empty ip, empty UA
    });
    AnalysisReport r = analyze(log.records);
    EXPECT_EQ(r.total, 8);
    EXPECT_EQ(r.unique_ips, 5);
    // Dates are compared as text: "2026-01-01" is the least, and "short" sorts after every
    // "2026-…" so it becomes date_max.
    EXPECT_EQ(r.date_min, "2026-01-01");
    EXPECT_EQ(r.date_max, "short");
    // The first line's empty action is counted under "?".
    EXPECT_EQ(r.by_action.get("?"), 1);
    // The empty type and the literal "?" share one key, which comes first in by_type.
    EXPECT_EQ(r.by_type.get("?"), 2);  // the empty type and a literal "?"
    EXPECT_EQ(keys(r.by_type)[0], "?");
    // type_reason, unlike by_type, keeps the empty type as it stands.
    EXPECT_EQ(r.type_reason[0].first, "");  // no substitution there
    EXPECT_EQ(r.by_country.get("未知"), 8);
    EXPECT_EQ(r.net16.size(), 3u);  // 5.5, 6.6, 7.7 only
    EXPECT_FALSE(r.net16.contains("10.1.0.0/16"));
    ASSERT_EQ(r.ip_stats.size(), 5u);
    EXPECT_EQ(r.ip_stats[0].first, "5.5.5.5");
    EXPECT_EQ(r.ip_stats[0].second.verdict, Verdict::review);
    EXPECT_EQ(r.ip_stats[1].first, "2001:db8::1");
    // The sample URL is cut to 200 characters: "/" plus the first 199 of the 250 'u's.
    EXPECT_EQ(r.ip_stats[1].second.sample_url(), "/" + url250.substr(0, 199));
    EXPECT_EQ(r.review_ips, (std::vector<std::string>{"5.5.5.5", "2001:db8::1", "010.1.2.3"}));
    // The only challenge record gives the only flood count.
    EXPECT_EQ(r.flood_counts, (std::vector<std::string>{"7"}));
    EXPECT_EQ(log.records[0].verdict(), "高度可疑");         // empty type
    // A record with an empty IP is judged as if its IP had 0 records, which gives review.
    EXPECT_EQ(log.records[7].verdict(), "疑似误判-需复核");  // empty ip counts 0
    // Hours come from "HH" in the time; the "short" and date-only lines fall in no bucket. Two
    // records are at 03:xx and four at 10:00.
    EXPECT_EQ(r.by_hour[3], 2);
    EXPECT_EQ(r.by_hour[10], 4);
}

// The 200-character cut counts characters, not bytes: each "中" is several bytes in UTF-8, yet 199
// of them are kept after "/".
TEST(Analyze, SampleUrlCountsCharacters) {
    std::string url = "/";
    for (int i = 0; i < 210; ++i) url += "中";
    ParsedLog log = parse_lines({"t\tBLOCK\tua\t1.1.1.1\tx\t" + url + "\t-"});
    AnalysisReport r = analyze(log.records);
    std::string want = "/";
    for (int i = 0; i < 199; ++i) want += "中";
    EXPECT_EQ(r.ip_stats[0].second.sample_url(), want);
}

TEST(Analyze, TiesKeepFirstSeenOrder) {
    ParsedLog log =
        parse_lines({"t\tB\tua\t9.9.9.9\tx\t/z\t-", "t\tB\tua\t1.1.1.1\tx\t/y\t-", "t\tB\tua\t1.1.1.1\tx\t/y\t-",
                     "t\tB\tua\t9.9.9.9\tx\t/z\t-", "t\tB\tua\t3.3.3.3\tx\t/x\t-"});
    AnalysisReport r = analyze(log.records);
    EXPECT_EQ(r.ip_stats[0].first, "9.9.9.9");
    EXPECT_EQ(r.ip_stats[1].first, "1.1.1.1");
    EXPECT_EQ(r.ip_stats[2].first, "3.3.3.3");
    EXPECT_EQ(keys(r.by_path_seg), (std::vector<std::string>{"/z", "/y", "/x"}));
}

// 99.100.x.x has two records and leads; the rest keep first-seen order. Octets are written without
// padding, and zero as "0".
TEST(Analyze, NetworkTextsForEveryWidthOfNumber) {
    // Networks are written from their numbers: one, two and three digits, and zeros.
    ParsedLog log = parse_lines({"t\tB\tua\t0.9.10.1\tx\t/\t-", "t\tB\tua\t99.100.255.7\tx\t/\t-",
                                 "t\tB\tua\t255.0.0.0\tx\t/\t-", "t\tB\tua\t99.100.255.8\tx\t/\t-"});
    AnalysisReport r = analyze(log.records);
    EXPECT_EQ(keys(r.net16), (std::vector<std::string>{"99.100.0.0/16", "0.9.0.0/16", "255.0.0.0/16"}));
    EXPECT_EQ(keys(r.net24), (std::vector<std::string>{"99.100.255.0/24", "0.9.10.0/24", "255.0.0.0/24"}));
}

TEST(Analyze, GeoAdapterProgressAndLocations) {
    ParsedLog log = parse_lines({
        "t\tB\tiplist\t8.209.100.5\tin_blacklist\t/\t-",
        "t\tB\tiplist\t39.146.253.96\tin_blacklist\t/\t-",
        "t\tB\tua\t1.2.3.4\tempty_or_short_ua\t/\t-",
        "t\tB\tua\t\tempty_or_short_ua\t/\t-",
    });
    FakeGeo geo;
    geo.answers["39.146.253.96"] = place("中国", "广东", "广州", "中国移动");
    geo.answers["8.209.100.5"] = place("美国", "", "", "", "US");
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> seen;
    AnalysisReport r = analyze(log.records, &geo, [&](std::int64_t d, std::int64_t t, const std::string& text) {
        seen.emplace_back(d, t, text);
    });
    // Addresses are asked once each, in text order ("1…" < "39…" < "8…") rather than record order,
    // and the empty IP is never asked.
    EXPECT_EQ(geo.asked, (std::vector<std::string>{"1.2.3.4", "39.146.253.96", "8.209.100.5"}));  // text order
    EXPECT_EQ(geo.asked_source, GeoSource::offline);
    using P = std::tuple<std::int64_t, std::int64_t, std::string>;
    // The total stays 4 throughout, although the fake reports its own total as 3. analyze reports
    // its locator's steps under its own total and prefixes "查询归属地：".
    EXPECT_EQ(seen, (std::vector<P>{{0, 4, "开始分析…"},
                                    {0, 4, "查询 IP 归属地…"},
                                    {1, 4, "查询归属地：离线 1.2.3.4"},
                                    {2, 4, "查询归属地：离线 39.146.253.96"},
                                    {3, 4, "查询归属地：离线 8.209.100.5"},
                                    {4, 4, "分析完成"}}));
    // A located place with an empty province shows 未知 for that field.
    EXPECT_EQ(log.records[0].scope(), "foreign");
    EXPECT_EQ(log.records[0].province(), "未知");
    EXPECT_EQ(log.records[1].scope(), "mainland");
    EXPECT_EQ(log.records[1].isp(), "中国移动");
    EXPECT_TRUE(log.records[1].nat_risk());
    // An IP the locator did not answer is left with scope unknown.
    EXPECT_EQ(log.records[2].scope(), "unknown");  // not in the map
    EXPECT_EQ(r.nat_risk_ips, (std::vector<std::string>{"39.146.253.96"}));
    using Items = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(items(r.by_country), (Items{{"美国", 1}, {"中国", 1}, {"未知", 2}}));
    EXPECT_EQ(items(r.by_scope), (EnumItems<Scope>{{Scope::foreign, 1}, {Scope::mainland, 1}, {Scope::unknown, 2}}));
    EXPECT_EQ(r.ip_stats[1].second.isp(), "中国移动");
}

// A record with no IP adds 未知 at its own position, so 未知 sits between 中国 and 日本 in first-seen
// order.
TEST(Analyze, EmptyIpRecordsTakeTheirPlaceInFirstSeenOrder) {
    ParsedLog log = parse_lines({"t\tB\tua\t1.1.1.1\tx\t/\t-", "t\tB\tua\t\tx\t/\t-", "t\tB\tua\t2.2.2.2\tx\t/\t-"});
    FakeGeo geo;
    geo.answers["1.1.1.1"] = place("中国", "", "", "");
    geo.answers["2.2.2.2"] = place("日本", "", "", "");
    AnalysisReport r = analyze(log.records, &geo);
    EXPECT_EQ(keys(r.by_country), (std::vector<std::string>{"中国", "未知", "日本"}));
}

// A GeoError from the locator and an exception from the progress callback both leave analyze
// unchanged; the callback throws only on its final report, when d equals t.
TEST(Analyze, ErrorsOfServiceAndCallbackPassThrough) {
    ParsedLog s = sample_records();
    FakeGeo geo;
    geo.throw_error = true;
    EXPECT_THROW(analyze(s.records, &geo), GeoError);

    FakeGeo ok;
    int calls = 0;
    EXPECT_THROW(analyze(s.records, &ok,
                         [&](std::int64_t d, std::int64_t t, const std::string&) {
                             ++calls;
                             if (d == t) throw Canceled();  // the last report
                         }),
                 Canceled);
    EXPECT_GT(calls, 2);
}

// The same text is analysed twice, with last argument SIZE_MAX and with 2. The JSON report, the
// progress lines and every record's labels must match, and progress must always run on the calling
// thread.
TEST(Analyze, TwoThreadsGiveTheSameRunAsOne) {
    const std::string text = varied_log(3000);
    FakeGeo geo;
    geo.answers["1.1.0.1"] = place("中国", "广东", "广州", "中国移动");
    geo.answers["2.3.0.1"] = place("美国", "", "", "", "US");
    for (GeoLocator* locator : {static_cast<GeoLocator*>(nullptr), static_cast<GeoLocator*>(&geo)}) {
        ParsedLog one = parse_log_text(text), two = parse_log_text(text);
        std::vector<std::string> seen_one, seen_two;
        const auto caller = std::this_thread::get_id();
        auto progress_to = [&](std::vector<std::string>& seen) {
            return [&seen, caller](std::int64_t d, std::int64_t t, const std::string& s) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                seen.push_back(std::to_string(d) + "/" + std::to_string(t) + " " + s);
            };
        };
        AnalysisReport a = detail::analyze_two_way_from(one.records, locator, progress_to(seen_one), SIZE_MAX);
        AnalysisReport b = detail::analyze_two_way_from(two.records, locator, progress_to(seen_two), 2);
        EXPECT_EQ(report_json_text(a), report_json_text(b));
        EXPECT_EQ(seen_one, seen_two);
        ASSERT_EQ(one.records.size(), two.records.size());
        for (std::size_t i = 0; i < one.records.size(); ++i) {
            const LogRecord &x = one.records[i], &y = two.records[i];
            // Private label fields are compared directly through std::tie, so a difference
            // anywhere shows as one failure with its record index.
            ASSERT_EQ(std::tie(x._scope, x._method, x._target, x._verdict, x._vnote, x._nat_risk, x._located),
                      std::tie(y._scope, y._method, y._target, y._verdict, y._vnote, y._nat_risk, y._located))
                << i;
            ASSERT_EQ(x.city(), y.city()) << i;
        }
    }
}

// _aggregate builds the report of records analyze labelled, their sources placed where
// the records say (no locator is asked again).
TEST(Aggregate, SameAsAnalyzeOnAnnotatedRecords) {
    ParsedLog log = parse_log_text(varied_log(600));
    FakeGeo geo;
    geo.answers["1.1.0.1"] = place("中国", "广东", "广州", "中国移动");
    geo.answers["2.3.0.1"] = place("美国", "", "", "", "US");
    geo.answers["3.7.0.1"] = place("中国", "香港", "", "", "HK");
    // Each pass relabels the same records. _aggregate must reproduce analyze's report without
    // asking the locator, and it knows 中国 only when the records were located.
    for (GeoLocator* locator : {static_cast<GeoLocator*>(nullptr), static_cast<GeoLocator*>(&geo)}) {
        const AnalysisReport a = analyze(log.records, locator);
        CountMap ip_count;
        for (auto& rec : log.records)
            if (!rec.ip().empty()) ip_count.add(rec.ip());
        geo.asked.clear();
        const AnalysisReport b = _aggregate(log.records, ip_count);
        EXPECT_TRUE(geo.asked.empty());
        EXPECT_EQ(report_json_text(a), report_json_text(b)) << (locator != nullptr);
        EXPECT_EQ(b.by_country.contains("中国"), locator != nullptr);
    }
    // A record labelled otherwise than the rules label it is refused, not counted under
    // labels other than its own; so is a record never labelled.
    const CountMap ip_count = [&] {
        CountMap c;
        for (auto& rec : log.records)
            if (!rec.ip().empty()) c.add(rec.ip());
        return c;
    }();
    const auto relabelled = [&](auto&& change) {
        std::vector<LogRecord> records = log.records;
        change(records[7]);
        return records;
    };
    // Record 7's verdict is flipped to the other one, and _aggregate must refuse the mismatch with
    // std::invalid_argument.
    EXPECT_THROW(_aggregate(relabelled([](LogRecord& r) {
                                r._verdict = r._verdict == Verdict::review ? Verdict::confirmed : Verdict::review;
                            }),
                            ip_count),
                 std::invalid_argument);
    EXPECT_THROW(_aggregate(relabelled([](LogRecord& r) {
                                r._method = r._method == Method::other ? Method::blacklist : Method::other;
                            }),
                            ip_count),
                 std::invalid_argument);
    // A fresh parse was never labelled and is refused too; an unchanged copy passes.
    EXPECT_THROW(_aggregate(parse_log_text(varied_log(600)).records, ip_count), std::invalid_argument);
    EXPECT_NO_THROW(_aggregate(relabelled([](LogRecord&) {}), ip_count));
}

// Without set_place the place texts are empty. With set_place(nullptr), or a place missing a
// field, they read 未知. Province, city and ISP share the expectation held in c.city.
TEST(IpSummary, PlaceTextsAndSample) {
    // Not looked up: no texts; looked up without a place, or a field the place leaves
    // empty: "未知".
    GeoInfo half;
    half.country = "美国";
    const auto place = std::make_shared<const GeoInfo>(half);
    struct Case {
        bool located;
        std::shared_ptr<const GeoInfo> place;
        std::string_view country, city;
    };
    for (const Case& c :
         {Case{false, nullptr, "", ""}, Case{true, nullptr, "未知", "未知"}, Case{true, place, "美国", "未知"}}) {
        IpSummary s;
        if (c.located) s.set_place(c.place);
        EXPECT_EQ(s.country(), c.country);
        EXPECT_EQ(s.province(), c.city);
        EXPECT_EQ(s.city(), c.city);
        EXPECT_EQ(s.isp(), c.city);
    }
    // A second set_sample replaces both texts entirely, even with empty or shorter values than the
    // first.
    for (const auto& [url, reason] : {std::pair<std::string_view, std::string_view>{"", ""},
                                      {"/a", ""},
                                      {"", "in_blacklist"},
                                      {"/xinfang/1-no?zxcd=2", "challenge_flood count=3"}}) {
        IpSummary s;
        s.set_sample("/old/and/longer/than/any", "old reason");
        s.set_sample(url, reason);
        EXPECT_EQ(s.sample_url(), url);
        EXPECT_EQ(s.sample_reason(), reason);
    }
}

TEST(EnumCounts, CountsAsACountMapOfTheTextsWould) {
    // The typed counts stand in for a CountMap keyed by the values' texts: the same entries
    // in the same order (a value added with 0 is present, as a key is), the same stable
    // most-common order, and the same in a narrow width.
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        EnumCounts<Method> typed;
        EnumCounts<Method, std::uint32_t> narrow;
        CountMap texts;
        const int adds = static_cast<int>(rng() % 12);
        for (int i = 0; i < adds; ++i) {
            const auto m = static_cast<Method>(rng() % TERM_COUNT<Method>);
            // A count of 0 is included, so the test checks that adding 0 still creates the entry,
            // as it does in CountMap.
            const std::int64_t n = rng() % 4;  // 0 included
            typed.add(m, n);
            narrow.add(m, n);
            texts.add(report_text(m), n);
        }
        auto as_texts = [](const std::vector<EnumCounts<Method>::Entry>& e) {
            std::vector<CountMap::Entry> out;
            for (const auto& [m, n] : e) out.emplace_back(report_text(m), n);
            return out;
        };
        EXPECT_EQ(as_texts({typed.begin(), typed.end()}), texts.entries());
        EXPECT_EQ(as_texts(typed.most_common()), texts.most_common());
        // The uint32_t-width counts must convert to the default width with equal contents.
        EXPECT_EQ(EnumCounts<Method>(narrow), typed);
        for (std::size_t v = 0; v < TERM_COUNT<Method>; ++v) {
            const auto m = static_cast<Method>(v);
            EXPECT_EQ(typed.get(m), texts.get(report_text(m)));
            EXPECT_EQ(typed.contains(m), texts.contains(report_text(m)));
        }
    }
}

// "b" and "c" both reach 2 and keep insertion order, then come "a" and "d" with 1 each.
TEST(CountMap, MostCommonIsStable) {
    CountMap m;
    for (const char* k : {"a", "b", "b", "c", "c", "d"}) m.add(k);
    EXPECT_EQ(keys(m.sorted_most_common()), (std::vector<std::string>{"b", "c", "a", "d"}));
    // Each of 20 keys is added twice over the 40 additions. The copy then takes its own extra add
    // and leaves the original at 2.
    CountMap big;
    for (int i = 0; i < 40; ++i) big.add(std::to_string(i % 20));
    EXPECT_EQ(big.get("7"), 2);
    CountMap copy = big;
    copy.add("7");
    EXPECT_EQ(copy.get("7"), 3);
    EXPECT_EQ(big.get("7"), 2);
}

}  // namespace
}  // namespace orvenlix
