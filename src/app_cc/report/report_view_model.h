// What the views of a report show, computed in one place for the HTML page and the window:
// the chart series (labels, counts, colours), the rows of the bounded tables, and the rows
// of the unbounded ones as positions in the report (so that a view formats only what it
// shows). Texts are UTF-8, colours "#rrggbb"; the overview cards and the two rich-text
// panels are report_texts.h's. The views turn these into SVG or widgets and nothing more.
// Pure functions of an AnalysisReport; any thread. Allocation failures only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app_cc/report/analysis_report.h"

namespace orvenlix {

// The bar chart's geometry, the same in the window and on the HTML page: the outer margin,
// the row height, the label and value columns, and how many code points of a label show.
struct BarGeometry {
    static constexpr int margin = 8;
    static constexpr int row_h = 24;
    static constexpr int label_w = 150;
    static constexpr int value_w = 70;
    static constexpr int label_code_points = 22;
};

// One bar or slice of a chart. Bars take their colour by rank (CHART_COLORS, item i colour
// i modulo 6); slices by what they stand for where that has a colour of its own.
struct SeriesItem {
    std::string label;
    std::int64_t value = 0;
    const char* color = nullptr;
};
using Series = std::vector<SeriesItem>;

// The scopes with records, in scope order, in their colours (pie).
Series scope_series(const AnalysisReport& r);
// The sources' records summed by province over China (mainland and 港澳台), and by country
// over the foreign sources: the top 12 of each (bars).
Series province_series(const AnalysisReport& r);
Series country_series(const AnalysisReport& r);
// The top 12 ISPs (bars).
Series isp_series(const AnalysisReport& r);
// Every attack method by count, equal counts in first-seen order (the pie and the bars).
Series method_series(const AnalysisReport& r);
// The 24 hours, "00 时" to "23 时" (bars).
Series hour_series(const AnalysisReport& r);
// The verdicts with records, in their colours and fixed order (pie).
Series verdict_series(const AnalysisReport& r);

// The first 40 path segments: text, count and share of all segments' counts ("12.5%").
struct ShareRow {
    std::string text;
    std::int64_t count = 0;
    std::string share;
};
std::vector<ShareRow> path_rows_of(const AnalysisReport& r);

// The review list: each source judged 疑似误判-需复核, and each NAT exit (a source may be
// both: two rows), in ip_stats order. `ip` is the position in ip_stats.
struct ReviewRow {
    std::uint32_t ip = 0;
    bool nat = false;  // a NAT exit's row (REVIEW_CATEGORY_NAT), else a verdict's
};
std::vector<ReviewRow> review_rows(const AnalysisReport& r);

// The block types' reasons: (position in type_reason, position in its reasons' entries),
// type by type in the report's order, each type's reasons by count (equal counts in
// first-seen order).
std::vector<std::pair<std::uint32_t, std::uint32_t>> type_reason_rows(const AnalysisReport& r);

// Whether some source's User-Agent claims a crawler: the IP table then has a column of the
// claims (crawler_tag).
bool has_crawlers(const AnalysisReport& r);

// A source's methods joined by ";" (the IP table's 主要方式), and its "province/city".
std::string methods_text(const IpSummary& s);
std::string place_text(const IpSummary& s);

}  // namespace orvenlix
