// What the HTML page and the window both draw: the chart series and the rows of the review
// and block-type tables, from one report.
#include <gtest/gtest.h>

#include "analysis.h"
#include "log_parser.h"
#include "report_texts.h"
#include "report_view_model.h"

namespace orvenlix {
namespace {

class PlacesGeo final : public GeoLocator {
public:
    GeoMap answers;
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions&) override {
        GeoMap out;
        for (const std::string& ip : ips)
            if (const auto it = answers.find(ip); it != answers.end()) out[ip] = it->second;
        return out;
    }
};

GeoInfo at(std::string country, std::string province, std::string code) {
    GeoInfo g;
    g.country = std::move(country);
    g.province = std::move(province);
    g.city = "城";
    g.isp = "某网络";
    g.country_code = std::move(code);
    g.source = "offline";
    return g;
}

// Sources with distinct counts: two in 广东 (3 + 2 records), one in 香港 (4), one in 美国
// (1), one unlocated (6); block types with reasons of equal and different counts.
AnalysisReport placed_report() {
    std::string log;
    const auto add = [&log](int n, const char* ip, const char* type, const char* reason) {
        for (int i = 0; i < n; ++i)
            log += std::string("2026-09-21 10:00:00\tBLOCK\t") + type + "\t" + ip + "\t" + reason + "\t/x\tnmap\n";
    };
    add(3, "1.1.1.1", "ua", "ua_blacklist:nmap");
    add(2, "1.1.1.2", "ua", "empty_or_short_ua");
    add(4, "2.2.2.2", "iplist", "in_blacklist");
    add(1, "3.3.3.3", "ua", "empty_or_short_ua");
    add(6, "4.4.4.4", "ua", "ua_blacklist:zgrab");
    PlacesGeo geo;
    geo.answers["1.1.1.1"] = at("中国", "广东", "CN");
    geo.answers["1.1.1.2"] = at("中国", "广东", "CN");
    geo.answers["2.2.2.2"] = at("中国", "香港", "HK");
    geo.answers["3.3.3.3"] = at("美国", "", "US");
    ParsedLog parsed = parse_log_text(log);
    return analyze(parsed.records, &geo);
}

std::vector<std::pair<std::string, std::int64_t>> pairs(const Series& s) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const SeriesItem& it : s) out.emplace_back(it.label, it.value);
    return out;
}

TEST(ReportViewModel, SeriesSumTheSourcesByPlaceAndColourTheirItems) {
    const AnalysisReport r = placed_report();
    using P = std::vector<std::pair<std::string, std::int64_t>>;
    // China (mainland and 港澳台) by province, foreign sources by country, by count.
    EXPECT_EQ(pairs(province_series(r)), (P{{"广东", 5}, {"香港", 4}}));
    EXPECT_EQ(pairs(country_series(r)), (P{{"美国", 1}}));
    // The scopes with records in scope order, each in its own colour.
    const Series scopes = scope_series(r);
    ASSERT_EQ(scopes.size(), 4u);
    EXPECT_EQ(pairs(scopes), (P{{"中国大陆", 5}, {"中国港澳台", 4}, {"境外", 1}, {"归属未知", 6}}));
    EXPECT_STREQ(scopes[2].color, SCOPE_COLOR[std::size_t(Scope::foreign)]);
    // Bars by rank: item i takes colour i modulo 6.
    const Series hours = hour_series(r);
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(hours[10].value, 16);
    EXPECT_EQ(hours[10].label, "10 时");
    EXPECT_STREQ(hours[7].color, CHART_COLORS[1]);
    // The verdicts with records, in the pie's fixed order.
    const Series verdicts = verdict_series(r);
    std::size_t k = 0;
    for (const Verdict v : PIE_VERDICTS) {
        if (r.by_verdict.get(v) == 0) continue;
        ASSERT_LT(k, verdicts.size());
        EXPECT_EQ(verdicts[k].label, display_text(v));
        EXPECT_EQ(verdicts[k].value, r.by_verdict.get(v));
        EXPECT_STREQ(verdicts[k].color, VERDICT_COLOR[std::size_t(v)]);
        ++k;
    }
    EXPECT_EQ(k, verdicts.size());
}

TEST(ReportViewModel, TableRowsPointIntoTheReportInTheTabsOrder) {
    const AnalysisReport r = placed_report();
    // Block types in the report's order, each type's reasons by count, ties first-seen.
    std::vector<std::pair<std::string, std::string>> types;
    for (const auto& [t, i] : type_reason_rows(r))
        types.emplace_back(r.type_reason[t].first, r.type_reason[t].second.entries()[i].first);
    EXPECT_EQ(types, (std::vector<std::pair<std::string, std::string>>{{"ua", "ua_blacklist:zgrab"},
                                                                       {"ua", "ua_blacklist:nmap"},
                                                                       {"ua", "empty_or_short_ua"},
                                                                       {"iplist", "in_blacklist"}}));
    // One review row per source judged for review or at a NAT exit, in ip_stats order.
    std::size_t expected = 0;
    for (const auto& [ip, s] : r.ip_stats) expected += (s.verdict == Verdict::review) + s.nat_risk;
    const std::vector<ReviewRow> rows = review_rows(r);
    EXPECT_EQ(rows.size(), expected);
    for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_LE(rows[k - 1].ip, rows[k].ip);
    for (const ReviewRow& row : rows) {
        const IpSummary& s = r.ip_stats[row.ip].second;
        EXPECT_TRUE(row.nat ? s.nat_risk : s.verdict == Verdict::review);
    }
}

}  // namespace
}  // namespace orvenlix
