/*
 * Checks that append_record_json writes one record as exactly one JSON line ending in a newline.
 * The tests cover three things: the exact text and key order for a sample record, valid JSON built
 * from raw undecoded bytes, and verdict counts in the lines that match what analyze counted for a
 * generated log.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "app_cc/report/analysis.h"
#include "genlog.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/outputs/record_json.h"

namespace orvenlix {
namespace {

TEST(RecordJson, ExactLineAndOrderOfKeys) {
    ParsedLog s = sample_records();
    // analyze runs on the records first because the expected line carries judged fields such as
    // method, target, verdict and scope, not just the raw columns.
    analyze(s.records);
    std::string line;
    // The third argument becomes the last key, "source". No locator was passed to analyze, so
    // every geo field reads 未知 and scope reads unknown.
    append_record_json(line, s.records[1], "waf-1.log");
    EXPECT_EQ(line,
              "{\"time\":\"2026-09-21 02:11:03\",\"action\":\"BLOCK\",\"type\":\"ua\",\"ip\":\"91.224.10.3\","
              "\"reason\":\"empty_or_short_ua\",\"url\":\"/.env\",\"ua\":\"-\",\"method\":\"空/短 UA 隐匿探测\","
              "\"target\":\"敏感文件/配置/框架路径探测\",\"verdict\":\"疑似误判-需复核\",\"scope\":\"unknown\","
              "\"country\":\"未知\",\"province\":\"未知\",\"city\":\"未知\",\"isp\":\"未知\",\"nat_risk\":false,"
              "\"source\":\"waf-1.log\"}\n");
}

TEST(RecordJson, AnyBytesGiveValidJson) {
    // Fields straight from bytes that were never decoded: invalid UTF-8, controls, quotes.
    const std::string bytes[] = {"\xff\xfe",     "a\"b\\c",    std::string("nul\0bel\x07", 8),
                                 "\xe4\xbd",     "\x7f\n\r\t", "<script>",
                                 "\xed\xa0\x80", "ok"};
    LogRecord r;
    // The seven columns land, in order, on time, action, type, ip, reason, url and ua, following
    // the key order shown in the first test. bytes[7] is used only inside the source.
    r.set_columns({bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6]});
    std::string line;
    append_record_json(line, r, bytes[7] + bytes[1] + bytes[0]);
    ASSERT_EQ(line.back(), '\n');
    // The only newline in the line is the final one, so the raw \n in bytes[4] must have been
    // escaped inside its string.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto j = nlohmann::json::parse(line);  // throws on invalid UTF-8 or JSON
    // The two invalid bytes come back as two replacement sequences, one per byte, rather than
    // being dropped or making the parse throw.
    EXPECT_EQ(j["time"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(j["action"], "a\"b\\c");
    // Comparing against an 8-byte string proves that the embedded NUL and everything after it
    // survive the escaping.
    EXPECT_EQ(j["type"], std::string("nul\0bel\x07", 8));
    EXPECT_EQ(j["reason"], "\x7f\n\r\t");
    EXPECT_EQ(j["source"], "ok" + bytes[1] + "\xEF\xBF\xBD\xEF\xBF\xBD");
    // A record that only ever had columns set still gets all 17 keys, including the derived ones.
    EXPECT_EQ(j.size(), 17u);
}

TEST(RecordJson, OneLinePerRecordAndVerdictCountsMatchTheReport) {
    std::string log;
    tools::generate_log(5000, 11, [&](std::string_view l) { log += l; });
    ParsedLog parsed = parse_log_text(log);
    const AnalysisReport report = analyze(parsed.records);
    std::string out;
    for (const auto& r : parsed.records) append_record_json(out, r, "fw");
    std::istringstream lines(out);
    std::map<std::string, std::int64_t> verdicts;
    std::int64_t n = 0;
    // n counts lines, and each line is parsed on its own, so one record spilling onto two lines
    // would break either the count or the parse.
    for (std::string line; std::getline(lines, line); ++n) ++verdicts[nlohmann::json::parse(line)["verdict"]];
    EXPECT_EQ(n, report.total);
    // report_text of a verdict must be the same string the JSON line writes for it.
    for (const auto& [verdict, count] : report.by_verdict)
        EXPECT_EQ(verdicts[std::string(report_text(verdict))], count) << report_text(verdict);
    // Run after the lookups above, which insert any missing verdict with 0, so any extra key here
    // is a verdict string that the lines hold but the report never counts.
    EXPECT_EQ(verdicts.size(), report.by_verdict.size());
}

}  // namespace
}  // namespace orvenlix
