/*
 * Tests the report exports byte for byte, along with the file layer beneath them. Most tests build
 * an AnalysisReport, either by running analyze over the shared sample records or by filling fields
 * by hand. They export it into a TempDir and compare read_file against literal text or
 * report_json_text. The JSON tests pin key order, indentation, escaping, optional keys and the
 * joining of rows made on several threads. The file tests check which target kinds are refused,
 * that a failure keeps the old file, that a ReplacingFile takes effect only on commit, copied byte
 * ranges, "-" as standard output, and that a process killed by SIGTERM leaves no temporary file
 * behind. TextBuffer and review_csv_path get table-style checks of their own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app_cc/report/analysis.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/replacing_file.h"
#include "app_cc/outputs/text_buffer.h"
#include "app_xdb/json_string.h"
#include "test_util.h"

namespace orvenlix {
namespace {

using test::read_file;
using test::TempDir;

// Prefix expected at the start of both CSV exports; the JSON file in EmptyReportExactBytes carries
// no such prefix.
const std::string BOM = "\xEF\xBB\xBF";

// Runs the real analysis on the shared sample records, so expectations built on it check analyze
// and the exports together; each call analyses again from scratch.
AnalysisReport sample_report() {
    ParsedLog s = sample_records();
    return analyze(s.records);
}

// Rows end in CRLF. The types, methods and targets fields join their entries as label×count,
// separated by semicolons. The one row with count 2 comes first here, and the remaining rows keep
// the order analyze gives them.
TEST(ExportCsv, SampleIpSummaryBytes) {
    TempDir dir;
    export_ip_csv(sample_report(), dir / "ip.csv");
    std::string got = read_file(dir / "ip.csv");
    // Only the sample URL holding a comma ("|6000,7000") is wrapped in double quotes; every other
    // field is written bare.
    const std::string want =
        BOM +
        "ip,count,scope,country,province,city,isp,verdict,nat_risk,types,methods,targets,sample_url\r\n"
        "91.224.10.3,2,unknown,未知,未知,未知,未知,确认攻击,否,ua×2,空/短 UA 隐匿探测×1;恶意工具/扫描器 UA×1,"
        "敏感文件/配置/框架路径探测×2,/.env\r\n"
        "111.18.46.252,1,unknown,未知,未知,未知,未知,确认攻击,否,iplist×1,已知恶意IP黑名单命中×1,信访模块自动化枚举×1,"
        "/xinfang/17-no-no-no-no-104-20-117?zxcd=97\r\n"
        "35.198.206.172,1,unknown,未知,未知,未知,未知,确认攻击,否,challenge×1,挑战验证洪水 (CC洪水)×1,站点根路径/通用扫描×1,/\r\n"
        "183.199.17.8,1,unknown,未知,未知,未知,未知,疑似误判-需复核,否,ua×1,空/短 UA 隐匿探测×1,站点路径探测×1,/app\r\n"
        "39.146.253.96,1,unknown,未知,未知,未知,未知,确认攻击,否,iplist×1,已知恶意IP黑名单命中×1,信访模块自动化枚举×1,"
        "\"/xinfang/31-no-no-no-between|6000,7000\"\r\n"
        "8.209.100.5,1,unknown,未知,未知,未知,未知,确认攻击,否,ua×1,恶意工具/扫描器 UA×1,敏感文件/配置/框架路径探测×1,"
        "/actuator/health\r\n"
        "148.66.59.226,1,unknown,未知,未知,未知,未知,确认攻击,否,challenge×1,挑战验证洪水 (CC洪水)×1,"
        "敏感文件/配置/框架路径探测×1,/wp-content/\r\n"
        "120.239.15.135,1,unknown,未知,未知,未知,未知,疑似误判-需复核,否,ua×1,空/短 UA 隐匿探测×1,站点根路径/通用扫描×1,/\r\n"
        "223.74.226.136,1,unknown,未知,未知,未知,未知,确认攻击,否,iplist×1,已知恶意IP黑名单命中×1,信访模块自动化枚举×1,"
        "/xinfang/22-no-no\r\n";
    EXPECT_EQ(got, want);
}

// Only the two rows whose verdict is 疑似误判-需复核 appear, in the same relative order as in the ip CSV,
// with sample_reason as the last field.
TEST(ExportCsv, SampleReviewBytes) {
    TempDir dir;
    export_review_csv(sample_report(), dir / "r.csv");
    EXPECT_EQ(read_file(dir / "r.csv"),
              BOM +
                  "ip,类别,count,scope,country,province,city,isp,sample_url,sample_reason\r\n"
                  "183.199.17.8,疑似误判-需复核,1,unknown,未知,未知,未知,未知,/app,empty_or_short_ua\r\n"
                  "120.239.15.135,疑似误判-需复核,1,unknown,未知,未知,未知,未知,/,empty_or_short_ua\r\n");
}

// A hand-built row checks quoting. A field with a quote is quoted and its quote doubled, a field
// with a newline is quoted with the newline kept raw, a leading space stays unquoted, and a comma
// forces quotes. Because the row is confirmed yet has nat_risk set, it still reaches the review
// CSV, under the category NAT连带误伤风险.
TEST(ExportCsv, QuotingAndNatRows) {
    AnalysisReport r;
    IpSummary s;
    s.count = 3;
    s.scope = Scope::mainland;
    GeoInfo place;
    place.country = "中\"国";
    place.province = " 广东";
    place.city = "a\nb";
    place.isp = "中国移动";
    s.set_place(std::make_shared<const GeoInfo>(std::move(place)));
    s.verdict = Verdict::confirmed;
    s.nat_risk = true;
    s.set_sample("/x,y", "in_blacklist");
    r.ip_stats.emplace_back("1.2.3.4", s);
    TempDir dir;
    export_review_csv(r, dir / "r.csv");
    EXPECT_EQ(read_file(dir / "r.csv"),
              BOM + "ip,类别,count,scope,country,province,city,isp,sample_url,sample_reason\r\n" +
                  "1.2.3.4,NAT连带误伤风险,3,mainland,\"中\"\"国\", 广东,\"a\nb\",中国移动,\"/x,y\",in_blacklist\r\n");
    export_ip_csv(r, dir / "i.csv");
    // In the ip CSV the nat_risk field reads 是, and the three empty fields for types, methods and
    // targets (three commas after it) come before the quoted URL.
    EXPECT_NE(read_file(dir / "i.csv").find(",是,,,,\"/x,y\"\r\n"), std::string::npos);
}

TEST(ExportText, EveryScopeVerdictMethodAndTargetByItsText) {
    // The data exports name a scope by its key and a verdict, method or target by its label:
    // row i has scope i % 5, verdict i % 3 + 1, method i + 1 and target i % 4 + 1.
    const struct {
        const char* scope;
        const char* verdict;
        const char* method;
        const char* target;
    } rows[] = {
        {"mainland", "确认攻击", "已知恶意IP黑名单命中", "信访模块自动化枚举"},
        {"greater_cn", "高度可疑", "恶意工具/扫描器 UA", "敏感文件/配置/框架路径探测"},
        {"foreign", "疑似误判-需复核", "空/短 UA 隐匿探测", "站点根路径/通用扫描"},
        {"reserved", "确认攻击", "异常 UA", "站点路径探测"},
        {"unknown", "高度可疑", "挑战验证洪水 (CC洪水)", "信访模块自动化枚举"},
        {"mainland", "疑似误判-需复核", "其他", "敏感文件/配置/框架路径探测"},
    };
    AnalysisReport r;
    std::string ip_csv =
        "ip,count,scope,country,province,city,isp,verdict,nat_risk,types,methods,targets,sample_url\r\n";
    std::string review_csv = "ip,类别,count,scope,country,province,city,isp,sample_url,sample_reason\r\n";
    std::string json_maps[4];  // by_method, by_target, by_scope, by_verdict: their entries
    // Each row's count is i + 1, so every number in the expected text is distinct. For example, i
    // = 3 gives scope reserved, verdict 3 % 3 + 1 = 1 (确认攻击), method 4 (异常 UA), target 4 (站点路径探测)
    // and count 4.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        IpSummary s;
        s.count = static_cast<std::int64_t>(i) + 1;
        s.scope = static_cast<Scope>(i % 5);
        s.verdict = static_cast<Verdict>(i % 3 + 1);
        s.methods.add(static_cast<Method>(i + 1), s.count);
        s.targets.add(static_cast<Target>(i % 4 + 1), s.count);
        const std::string ip = "10.0.0." + std::to_string(i);
        r.ip_stats.emplace_back(ip, s);
        r.by_method.add(static_cast<Method>(i + 1), s.count);
        // The report-wide maps take only the first occurrence of each key (4 targets, 5 scopes, 3
        // verdicts). Each expected map then has one entry per key, in insertion order, with no
        // sums to work out.
        if (i < 4) r.by_target.add(static_cast<Target>(i % 4 + 1), s.count);
        if (i < 5) r.by_scope.add(static_cast<Scope>(i % 5), s.count);
        if (i < 3) r.by_verdict.add(static_cast<Verdict>(i % 3 + 1), s.count);

        const auto& w = rows[i];
        const std::string n = std::to_string(s.count);
        // With no place set, the four place fields are empty rather than 未知. nat_risk reads 否,
        // types is empty and sample_url is empty.
        ip_csv += ip + "," + n + "," + w.scope + ",,,,," + w.verdict + ",否,," + w.method + "×" + n + "," + w.target +
                  "×" + n + ",\r\n";
        // Only review-verdict rows are expected in the review CSV here, since no row has nat_risk;
        // their sample_url and sample_reason fields are empty.
        if (s.verdict == Verdict::review) review_csv += ip + "," + w.verdict + "," + n + "," + w.scope + ",,,,,,\r\n";
        // json_maps[0] grows on every row, so it is empty only when i = 0, which is also the first
        // entry of every other map. Later entries therefore get a leading comma, and each entry
        // sits on its own line indented four spaces.
        const std::string entry = std::string(json_maps[0].empty() ? "" : ",") + "\n    \"";
        json_maps[0] += entry + w.method + "\": " + n;
        if (i < 4) json_maps[1] += entry + w.target + "\": " + n;
        if (i < 5) json_maps[2] += entry + w.scope + "\": " + n;
        if (i < 3) json_maps[3] += entry + w.verdict + "\": " + n;
    }
    TempDir dir;
    export_ip_csv(r, dir / "ip.csv");
    export_review_csv(r, dir / "review.csv");
    EXPECT_EQ(read_file(dir / "ip.csv"), BOM + ip_csv);
    EXPECT_EQ(read_file(dir / "review.csv"), BOM + review_csv);
    const std::string json = report_json_text(r);
    const char* keys[] = {"by_method", "by_target", "by_scope", "by_verdict"};
    // Each map must appear as one unbroken block ending in "\n  },". Entries in a different order,
    // or anything between them, fail the find.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NE(json.find("\"" + std::string(keys[k]) + "\": {" + json_maps[k] + "\n  },"), std::string::npos)
            << keys[k] << "\n"
            << json;
    // Each ip_stats row names its scope by key and its verdict by label, with empty place strings
    // when no place is set.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_NE(json.find("\"count\": " + std::to_string(i + 1) + ",\n      \"scope\": \"" + rows[i].scope +
                            "\",\n      \"country\": \"\",\n      \"province\": \"\",\n      \"city\": \"\",\n      "
                            "\"isp\": \"\",\n      \"verdict\": \"" +
                            rows[i].verdict + "\""),
                  std::string::npos)
            << i;
}

// The full top-level layout: key order, {} for empty maps, [] for empty arrays, and empty strings
// for the dates. There is no _errors or _source key, and no newline after the closing brace.
TEST(ExportJson, EmptyReportExactBytes) {
    AnalysisReport r;
    std::string hours;
    // by_hour always has 24 lines. Only the last one (i = 23) has no comma after it.
    for (int i = 0; i < 24; ++i) hours += std::string("    0") + (i < 23 ? ",\n" : "\n");
    const std::string want =
        "{\n"
        "  \"total\": 0,\n"
        "  \"unique_ips\": 0,\n"
        "  \"date_min\": \"\",\n"
        "  \"date_max\": \"\",\n"
        "  \"by_action\": {},\n"
        "  \"by_type\": {},\n"
        "  \"by_reason\": {},\n"
        "  \"by_method\": {},\n"
        "  \"by_target\": {},\n"
        "  \"by_path_seg\": {},\n"
        "  \"by_scope\": {},\n"
        "  \"by_country\": {},\n"
        "  \"by_province\": {},\n"
        "  \"by_city\": {},\n"
        "  \"by_isp\": {},\n"
        "  \"by_verdict\": {},\n"
        "  \"by_hour\": [\n" +
        hours +
        "  ],\n"
        "  \"by_tool\": {},\n"
        "  \"net16\": {},\n"
        "  \"net24\": {},\n"
        "  \"ip_stats\": {},\n"
        "  \"review_ips\": [],\n"
        "  \"nat_risk_ips\": [],\n"
        "  \"type_reason\": {},\n"
        "  \"flood_counts\": []\n"
        "}";
    EXPECT_EQ(report_json_text(r), want);
    TempDir dir;
    export_json(r, dir / "e.json");
    EXPECT_EQ(read_file(dir / "e.json"), want);
    // The CSVs of an empty report hold the header alone.
    export_ip_csv(r, dir / "e.csv");
    EXPECT_EQ(read_file(dir / "e.csv"), BOM +
                                            "ip,count,scope,country,province,city,isp,verdict,nat_risk,types,methods,"
                                            "targets,sample_url\r\n");
}

TEST(ExportJson, NestingEscapesBigCountsAndOptionalKeys) {
    AnalysisReport r;
    r.by_action.add("a\"b\\c\n\r\t\b\f\x01\x1f\x7f中");
    IpSummary s;
    s.count = 1;
    s.types.add("ua");
    r.ip_stats.emplace_back("1.1.1.1", s);
    CountMap inner;
    inner.add("x", 2);
    r.type_reason.emplace_back("ua", inner);
    // The flood counts are strings but are written unquoted as numbers, so a 30-digit value beyond
    // int64 comes out whole.
    r.flood_counts = {"123456789012345678901234567890", "0"};
    // When _errors is set it comes after flood_counts and before _source, one number per line.
    r.errors = std::vector<std::int64_t>{3, 7};
    r.source = "sample";
    std::string j = report_json_text(r);
    EXPECT_NE(j.find("  \"by_action\": {\n    \"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f中\": 1\n  },"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("  \"ip_stats\": {\n    \"1.1.1.1\": {\n      \"count\": 1,\n      \"scope\": \"unknown\","),
              std::string::npos);
    EXPECT_NE(
        j.find("      \"nat_risk\": false,\n      \"types\": {\n        \"ua\": 1\n      },\n      \"methods\": {},"),
        std::string::npos);
    EXPECT_NE(j.find("  \"type_reason\": {\n    \"ua\": {\n      \"x\": 2\n    }\n  },"), std::string::npos);
    EXPECT_NE(j.find("  \"flood_counts\": [\n    123456789012345678901234567890,\n    0\n  ],\n"
                     "  \"_errors\": [\n    3,\n    7\n  ],\n  \"_source\": \"sample\"\n}"),
              std::string::npos)
        << j;
    EXPECT_EQ(j.back(), '}');

    // With errors reset the key disappears entirely, and _source follows the closing bracket of
    // flood_counts directly.
    r.errors.reset();
    std::string without = report_json_text(r);
    EXPECT_EQ(without.find("_errors"), std::string::npos);
    EXPECT_NE(without.find("  ],\n  \"_source\": \"sample\"\n}"), std::string::npos);
}

TEST(ExportJson, TextsThatGrowTheMostAreWrittenWhole) {
    // Rows and maps are stored into room asked for beforehand: texts whose literals take the
    // most bytes (controls, ill-formed bytes), keys short and long, counts of every width.
    const std::string controls(300, '\x01'), bad(70000, '\xFF'), quotes(65, '"');
    // Gives the JSON literal of a text through the same append_json_string call, so the
    // expectations need no hand-written escapes.
    auto lit = [](std::string_view t) {
        std::string s;
        append_json_string(s, t, JsonNonAscii::as_is);
        return s;
    };
    AnalysisReport r;
    // INT64_MIN and INT64_MAX give the widest decimal counts; the empty key with 0 gives the
    // narrowest entry.
    for (const std::string* key : {&controls, &quotes, &bad}) r.by_action.add(*key, INT64_MIN);
    r.by_action.add(std::string(64, '\x1f'), INT64_MAX);
    r.by_action.add("", 0);
    IpSummary s;
    s.count = INT64_MAX;
    s.types.add(controls, INT64_MIN);
    s.types.add(quotes, 0);
    s.types.add(bad, -1);
    s.set_sample(bad, controls);
    r.ip_stats.emplace_back(controls + "ip", s);
    // One thread, as in the per-row expectations of RowsMadeInChunksOnAnyThreadsJoinAsOneTable.
    const std::string j = report_json_text(r, true, 1);
    std::string map = "  \"by_action\": {";
    // by_action is iterated in insertion order. Each entry ends with a comma, and the last comma
    // is then turned into the newline before the closing brace.
    for (const auto& [k, n] : r.by_action) map += "\n    " + lit(k) + ": " + std::to_string(n) + ",";
    map.back() = '\n';
    EXPECT_NE(j.find(map + "  },\n"), std::string::npos);
    // An IpSummary whose scope and verdict are never set is expected to show scope "unknown",
    // verdict "" and nat_risk false.
    const std::string row = "\n    " + lit(controls + "ip") +
                            ": {\n      \"count\": 9223372036854775807,\n      \"scope\": \"unknown\",\n"
                            "      \"country\": \"\",\n      \"province\": \"\",\n      \"city\": \"\",\n"
                            "      \"isp\": \"\",\n      \"verdict\": \"\",\n      \"nat_risk\": false,\n"
                            "      \"types\": {\n        " +
                            lit(controls) + ": -9223372036854775808,\n        " + lit(quotes) + ": 0,\n        " +
                            lit(bad) +
                            ": -1\n      },\n      \"methods\": {},\n      \"targets\": {},\n"
                            "      \"sample_url\": " +
                            lit(bad) + ",\n      \"sample_reason\": " + lit(controls) + "\n    }\n  },\n";
    EXPECT_NE(j.find("  \"ip_stats\": {" + row), std::string::npos);
}

TEST(ExportFiles, BigReportsWrittenInChunksAreWhole) {
    // Reports of many megabytes go to the file in pieces: the pieces join to the same bytes.
    AnalysisReport r;
    IpSummary s;
    s.count = 7;
    s.verdict = Verdict::confirmed;
    s.types.add("challenge", 7);
    s.nat_risk = true;
    // The same summary is reused and only its sample changes. With 30000 rows and 300-byte URLs,
    // each export passes the 3u << 20 (3 MiB) checked below.
    for (int i = 0; i < 30000; ++i) {
        s.set_sample(std::string(300, 'u'), "reason " + std::to_string(i));
        r.ip_stats.emplace_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), s);
    }
    TempDir dir;
    export_json(r, dir / "big.json");
    const std::string json = read_file(dir / "big.json");
    ASSERT_GT(json.size(), 3u << 20);
    EXPECT_EQ(json, report_json_text(r));
    export_ip_csv(r, dir / "big.csv");
    export_review_csv(r, dir / "review.csv");
    const std::string csv = read_file(dir / "big.csv"), review = read_file(dir / "review.csv");
    ASSERT_GT(csv.size(), 3u << 20);
    // 30000 rows plus the header give 30001 newlines. Every row is confirmed with nat_risk, so the
    // review CSV holds all of them too.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 30001);
    // The last 30 bytes are the tail of the final 300-byte URL followed by CRLF: 28 'u' characters
    // and "\r\n".
    EXPECT_EQ(csv.substr(csv.size() - 30), std::string(28, 'u') + "\r\n");
    EXPECT_EQ(std::count(review.begin(), review.end(), '\n'), 30001);
    EXPECT_NE(review.find(",reason 29999\r\n"), std::string::npos);
}

TEST(ExportJson, RowsMadeInChunksOnAnyThreadsJoinAsOneTable) {
    // The per-IP rows are made in chunks side by side: whatever the threads and wherever a
    // chunk ends, the table is each row's text (as a report of that row alone has it)
    // joined in order, and the file holds the same bytes. Neighbouring rows have shared
    // places, places of the same lengths, texts to escape, no place and none looked up.
    auto place = [](std::string country, std::string province, std::string city, std::string isp) {
        GeoInfo g;
        g.country = std::move(country);
        g.province = std::move(province);
        g.city = std::move(city);
        g.isp = std::move(isp);
        return std::make_shared<const GeoInfo>(std::move(g));
    };
    // (the last holds the first's texts in another copy)
    const std::shared_ptr<const GeoInfo> places[] = {
        place("中国", "北京", "北京", "电信"), place("中国", "上海", "上海", "联通"), place("a\"b", "a\nb", "", "x"),
        place("a\\b", "a\tb", "0", "y"), place("中国", "北京", "北京", "电信")};
    // Row i gets no place when i % 7 == 6, never has set_place called when i % 7 == 5, and
    // otherwise gets place (i * 3 + i / 5) % 5. For example, i = 1 gives place 3 and i = 7 gives
    // (21 + 1) % 5 = 2.
    auto row = [&](int i) {
        IpSummary s;
        if (i % 7 == 6) {
            s.set_place(nullptr);
        } else if (i % 7 != 5) {
            s.set_place(places[(i * 3 + i / 5) % 5]);
        }
        s.count = i + 1;
        s.types.add(i % 3 ? "ua" : "a type too long to keep in place", i + 1);
        if (i % 5 == 0) s.types.add("iplist", 0);
        s.methods.add(Method::ua_tool, i + 1);
        s.targets.add(Target::path, i + 1);
        s.verdict = i % 2 ? Verdict::review : Verdict::confirmed;
        s.set_sample("/u/" + std::to_string(i), "r\"" + std::to_string(i));
        return std::pair<std::string, IpSummary>("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), s);
    };
    // The slice runs from the ip_stats key to the review_ips key, so it includes the ",\n" that
    // follows the table.
    auto table_of = [](const std::string& json) {
        const std::size_t from = json.find("  \"ip_stats\": "), to = json.find("  \"review_ips\": ");
        return json.substr(from, to - from);
    };
    // The row counts sit just below, at and just above 2048, plus one large count, so the join is
    // tested wherever the chunks happen to end.
    for (int n : {0, 1, 2047, 2048, 2049, 20000}) {
        AnalysisReport r;
        std::string want = n == 0 ? "  \"ip_stats\": {},\n" : "  \"ip_stats\": {";
        for (int i = 0; i < n; ++i) {
            AnalysisReport one;
            one.ip_stats.push_back(row(i));
            const std::string t = table_of(report_json_text(one, true, 1));
            const std::size_t open = t.find('{'), close = t.rfind('}');
            // Dropping the last three bytes of this inside text ("\n  ") leaves "\n    ROW".
            // Joining those pieces with commas gives the body of the multi-row table.
            const std::string inside = t.substr(open + 1, close - open - 1);  // "\n    ROW\n  "
            if (i > 0) want += ',';
            want.append(inside, 0, inside.size() - 3);
            r.ip_stats.push_back(row(i));
        }
        // For n = 0 the expected table is already the one-line "{},\n" set above.
        if (n > 0) want += "\n  },\n";
        // (texts of megabytes: compared whole, a difference shown where it starts)
        auto first_difference = [](const std::string& a, const std::string& b) {
            // Compares over the shorter length. The result is the first differing byte, or the
            // shorter text's length when one is a prefix of the other.
            const std::size_t at =
                std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).second - b.begin();
            return "at byte " + std::to_string(at) + ": '" + a.substr(at, 60) + "' against '" + b.substr(at, 60) + "'";
        };
        // Every thread count listed, including 0, must give the same text as the one-row-at-a-time
        // expectation.
        for (unsigned threads : {1u, 2u, 3u, 0u}) {
            const std::string got = table_of(report_json_text(r, true, threads));
            EXPECT_TRUE(got == want) << n << " rows, " << threads << " threads, " << first_difference(got, want);
        }
        if (n == 20000) {
            TempDir dir;
            // The file written with three threads must match the one-thread text byte for byte.
            export_json(r, dir / "rows.json", true, 3);
            const std::string file = read_file(dir / "rows.json"), text = report_json_text(r, true, 1);
            EXPECT_TRUE(file == text) << first_difference(file, text);
        }
    }
}

TEST(ExportFiles, ReplaceExistingAndKeepGoodFileOnFailure) {
    TempDir dir;
    auto path = dir / "out.json";
    test::write_file(path, "old");
    // The existing "old" file is replaced; its first two bytes then open a JSON object.
    export_json(AnalysisReport{}, path);
    EXPECT_EQ(read_file(path).substr(0, 2), "{\n");

    // A target in a directory that does not exist fails with the path in the message.
    try {
        export_ip_csv(AnalysisReport{}, dir / "missing" / "x.csv");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("x.csv"), std::string::npos);
    }

    // A directory that cannot be written: the earlier file stays untouched, no temp left.
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0500);
        EXPECT_THROW(export_json(sample_report(), path), std::system_error);
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(read_file(path).substr(0, 2), "{\n");
    }
    // Replacing a directory fails and leaves no temporary file behind.
    std::filesystem::create_directory(dir / "adir");
    test::write_file(dir / "adir" / "keep", "x");
    // Naming a directory as the target throws. The count below, exactly out.json and adir, shows
    // that no temporary file was left next to it.
    EXPECT_THROW(export_json(AnalysisReport{}, dir / "adir"), std::system_error);
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 2u);  // out.json and adir
}

// Sorted, so comparisons do not depend on the order in which directory entries are listed.
std::vector<std::string> dir_names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// What an export target can be: refused unless it is (or links to) a regular file or is
// new; never a temporary file left behind.
TEST(ExportFiles, TargetKinds) {
    TempDir dir;
    const AnalysisReport report = sample_report();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "fifo", dir / "to_fifo");
    std::filesystem::create_symlink("/dev/null", dir / "to_null");
    std::filesystem::create_directory(dir / "adir");
    test::write_file(dir / "real.json", "old");
    // A distinct mode, so the test can check that replacing through the link keeps the target's
    // permissions.
    std::filesystem::permissions(dir / "real.json", std::filesystem::perms(0640));
    std::filesystem::create_symlink("real.json", dir / "link.json");
    // A snapshot of the names, used later to prove that an export neither adds nor leaves an
    // entry.
    const auto before = dir_names(dir.path());

    struct Case {
        std::string name;
        std::string kind;  // the word the error must hold; empty: success
    };
    // Each refused target must throw with both the word for its kind and its own name in the
    // message.
    for (const Case& c : std::vector<Case>{
             {"fifo", "FIFO"}, {"to_fifo", "FIFO"}, {"to_null", "character device"}, {"adir", "directory"}}) {
        SCOPED_TRACE(c.name);
        try {
            export_json(report, dir / c.name);
            ADD_FAILURE() << "written";
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.kind), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    // The refused targets are left as they were.
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    // A link to a regular file: the file is replaced, keeping its mode; the link stays.
    export_json(report, dir / "link.json");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_file(dir / "real.json"), report_json_text(report));
    EXPECT_EQ(std::filesystem::status(dir / "real.json").permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(dir_names(dir.path()), before);

    // A name at the file system's limit: the temporary name does not count against it.
    const std::string longest(255 - 4, 'n');
    export_ip_csv(report, dir / (longest + ".csv"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / (longest + ".csv")));
}

// A file written in pieces: the target keeps its old content until the commit, and a
// replacement dropped half-way (an error while producing it) leaves the target and no
// temporary file.
TEST(ExportFiles, StreamedReplacementTakesEffectOnlyOnCommit) {
    TempDir dir;
    const auto path = dir / "out.ndjson";
    test::write_file(path, "good\n");
    try {
        ReplacingFile file(path);
        file.append("half ");
        // While unfinished, the replacement lives as a second entry beside the target.
        EXPECT_EQ(dir_names(dir.path()).size(), 2u);  // the target and the new file
        throw std::runtime_error("producer failed");
    } catch (const std::runtime_error&) {}
    // Leaving the scope without commit discards the replacement, so the target and the directory
    // are as before.
    EXPECT_EQ(read_file(path), "good\n");
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"out.ndjson"});

    {
        ReplacingFile file(path);
        for (int i = 0; i < 3; ++i) file.append("line " + std::to_string(i) + "\n");
        // Until commit, the target still reads its old content.
        EXPECT_EQ(read_file(path), "good\n");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "line 0\nline 1\nline 2\n");
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"out.ndjson"});
}

// Bytes copied in from another file land in order with the written ones, whether the
// kernel copies them (same file system) or they go through a buffer (another one, where
// the system has one at hand), and the file kept open after its commit reads what replaced
// the target; a source shorter than asked drops the replacement. A deferred (unflushed)
// commit still replaces the target whole.
TEST(ExportFiles, CopiedRangesAndTheFileKeptOpen) {
    TempDir dir;
    // Every 4096th byte is marked with a letter cycling through a to z, so a block that is
    // dropped, repeated or moved changes the content.
    std::string big(3 << 20, 'x');  // more than one step of a buffered copy
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
    std::vector<std::filesystem::path> sources = {dir / "from"};
    struct stat here {
    }, shm{};
    // A second source on /dev/shm is added only when it is writable and on another device from the
    // temp directory, so the cross-file-system copy is tested where possible.
    if (::stat(dir.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
        ::access("/dev/shm", W_OK) == 0)
        sources.push_back(std::filesystem::path("/dev/shm") / ("orvenlix-test-" + std::to_string(::getpid())));
    const auto path = dir / "out";
    for (const auto& from_path : sources) {
        test::write_file(from_path, "0123456789" + big);
        const int from = ::open(from_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        for (auto sync : {ReplacingFile::Sync::durable, ReplacingFile::Sync::deferred}) {
            test::write_file(path, "old");
            ReplacingFile file(path, sync);
            file.append("<");
            // append_copy takes the descriptor, an offset and a length. Offset 2 with length 3
            // gives "234" from the "0123456789" prefix, offset 10 gives all of big, and a zero
            // length adds nothing.
            file.append_copy(from, 2, 3);
            file.append_copy(from, 10, big.size());
            file.append_copy(from, 0, 0);
            file.append(">");
            EXPECT_EQ(read_file(path), "old");
            // The returned descriptor reads the committed content from offset 0, as the pread
            // below checks.
            const int kept = file.commit_keeping_open();
            ASSERT_GE(kept, 0);
            const std::string want = "<234" + big + ">";
            EXPECT_TRUE(read_file(path) == want) << from_path;
            std::string back(want.size(), '\0');
            EXPECT_EQ(::pread(kept, back.data(), back.size(), 0), static_cast<ssize_t>(want.size()));
            EXPECT_TRUE(back == want) << from_path;
            ::close(kept);
        }
        {
            ReplacingFile file(path);
            file.append("new");
            // The source holds 10 + big.size() bytes, so starting at 5 leaves big.size() + 5.
            // Asking for big.size() + 10 is 5 short and throws, and leaving the scope drops "new".
            EXPECT_THROW(file.append_copy(from, 5, big.size() + 10), std::system_error) << from_path;
        }
        // The target still holds the last committed text, which begins "<234".
        EXPECT_EQ(read_file(path).substr(0, 4), "<234");
        ::close(from);
    }
    // After both sources and both sync modes, only the source file and the target remain; no
    // temporary file is left.
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"from", "out"}));
    if (sources.size() > 1) std::filesystem::remove(sources[1]);
}

TEST(ExportFiles, DashWritesStandardOutput) {
    TempDir dir;
    const AnalysisReport report = sample_report();
    // Flushed before the swap, so output buffered earlier does not land in the captured file.
    std::fflush(stdout);
    // Keeps the real standard output so it can be restored after the export.
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open((dir / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    export_json(report, "-");
    ::dup2(saved, STDOUT_FILENO);
    ::close(fd);
    ::close(saved);
    EXPECT_EQ(read_file(dir / "captured"), report_json_text(report));
    // "-" means standard output; no file of that name may appear in the working directory.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// A log path that is not UTF-8 still gives a readable JSON file: each maximal ill-formed
// sequence becomes one U+FFFD, as in the log itself.
TEST(ExportJson, IllFormedSourceIsReplaced) {
    AnalysisReport r;
    r.source = std::string("/logs/\xff\xfe-caf\xc3\xa9-\xe4\xb8.log");
    const std::string text = report_json_text(r);
    EXPECT_NE(text.find("\"_source\": \"/logs/\xEF\xBF\xBD\xEF\xBF\xBD-caf\xc3\xa9-\xEF\xBF\xBD.log\""),
              std::string::npos)
        << text;
}

// SIGTERM during an export: the program ends by the signal and no temporary file remains.
TEST(ExportFiles, InterruptedExportLeavesNoTemporaryFile) {
    TempDir dir;
    AnalysisReport big;
    // 300000 rows with 200-byte URLs make each export long enough to be caught part way through.
    for (int i = 0; i < 300000; ++i) {
        IpSummary s;
        s.set_sample(std::string(200, 'u'), "");
        big.ip_stats.emplace_back("10.0." + std::to_string(i), std::move(s));
    }
    bool caught = false;
    // Up to 20 tries, ending at the first one that sees a temporary file.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child exports forever, so a temporary file exists for much of the time and the
            // child ends only by the signal.
            for (;;) export_ip_csv(big, dir / "big.csv");
        }
        // Wait until a temporary file exists, then stop the child.
        for (int i = 0; i < 20000 && !caught; ++i) {
            for (const auto& name : dir_names(dir.path()))
                if (name.rfind(".orvenlix-", 0) == 0) caught = true;
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child must die by SIGTERM itself. The loop below then checks that no temporary-file
        // name remains in the directory.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        for (const auto& name : dir_names(dir.path()))
            EXPECT_EQ(name.rfind(".orvenlix-", 0), std::string::npos) << name;
    }
    EXPECT_TRUE(caught);
}

TEST(TextBuffer, StoredPiecesSurviveGrowthAndReuse) {
    // Pieces stored into room asked for (more room than used, room far past what is held,
    // nothing stored) read back in order across every growth, after clear(), and moved.
    TextBuffer b;
    for (int round = 0; round < 2; ++round) {
        std::string want;
        for (std::size_t n : {0, 1, 7, 300, 5, 70000, 2, 1 << 20, 3}) {
            const char c = static_cast<char>('a' + (n + round) % 26);
            // Room is asked for with 100 bytes to spare, and end_at(at + n) keeps only the n bytes
            // written. Sizes run from 0 up to 1 << 20, so the buffer grows several times.
            char* at = b.room(n + 100);
            std::memset(at, c, n);
            b.end_at(at + n);
            want.append(n, c);
            b.append("|");
            want += '|';
            ASSERT_EQ(b.size(), want.size());
            ASSERT_TRUE(b.view() == want) << n;
        }
        // The second round reuses the same buffer with letters shifted by one, so any bytes left
        // over from round one would show in the view.
        b.clear();
        EXPECT_TRUE(b.empty());
    }
    b.append("kept");
    // Moving the buffer carries the text, and the moved-from buffer is empty and can be appended
    // to again.
    TextBuffer moved(std::move(b));
    EXPECT_EQ(moved.view(), "kept");
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    b.append("again");
    EXPECT_EQ(b.view(), "again");
}

// The cases show the rule: the last extension of the file name is dropped (a.b.csv becomes a.b,
// and a trailing dot goes too). A name that starts with a dot and has no other dot is kept whole,
// dots in directory names are ignored, and "_误判复核.csv" is appended.
TEST(ReviewCsvPath, Table) {
    struct Case {
        std::string chosen, review;
    };
    const Case cases[] = {
        {"/out/report.csv", "/out/report_误判复核.csv"},
        {"/out/report", "/out/report_误判复核.csv"},
        {"/out/a.b.csv", "/out/a.b_误判复核.csv"},
        {"/out/.hidden", "/out/.hidden_误判复核.csv"},
        {"/out/..x.csv", "/out/..x_误判复核.csv"},
        {"/o.d/file", "/o.d/file_误判复核.csv"},
        {"rel.csv", "rel_误判复核.csv"},
        {"/out/name.", "/out/name_误判复核.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(review_csv_path(c.chosen).string(), c.review) << c.chosen;
}

}  // namespace
}  // namespace orvenlix
