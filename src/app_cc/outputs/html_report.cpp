/*
 * Builds one self-contained HTML page from an AnalysisReport and writes it to a file.
 * html_report_text emits, in a fixed order, the head with its inline CSS and error-counting
 * script, a header, a nav bar, and eight tab sections (overview, places, methods, networks, hours,
 * types, verdicts, per-IP rows), then the optional blocklist and timeline sections. Charts are SVG
 * strings from bar_chart and pie_chart, and every table goes through table() over rows of Cell. A
 * final inline script sorts and filters the table whose id is ip-table, so ip_table must keep that
 * id and its count column at index 1.
 */
#include "app_cc/outputs/html_report.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <utility>

#include "app_cc/rules/crawlers.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/report/report_texts.h"
#include "app_cc/report/report_view_model.h"
#include "app_cc/rules/text_utils.h"

namespace orvenlix {

namespace {

constexpr int BAR_MARGIN = BarGeometry::margin;
constexpr int BAR_ROW_H = BarGeometry::row_h;
constexpr int BAR_LABEL_W = BarGeometry::label_w;
constexpr int BAR_VALUE_W = BarGeometry::value_w;
// Width of every bar chart's SVG. Bars fill whatever is left after the margins, the label column
// and the value column.
constexpr int BAR_WIDTH = 560;
constexpr std::size_t BAR_LABEL_CODE_POINTS = BarGeometry::label_code_points;

std::string esc(std::string_view s) { return html_escape(s); }

void append_escaped(std::string& out, std::string_view s) { append_html_escaped(out, s); }

// Digits are grouped in threes from the right: 1234567 gives "1,234,567", with commas at i=1 and
// i=4 because 6 and 3 digits remain there. -1234 gives "-1,234".
std::string grouped(std::int64_t v) {
    std::string d = std::to_string(v < 0 ? -v : v), out;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    return v < 0 ? "-" + out : out;
}

// Two decimals, used for SVG coordinates and sizes.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// One decimal, used for percentages, medians and minutes per column.
std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// ---------------------------------------------------------------- charts

std::string bar_chart(const char* title, const Series& items) {
    std::string out = "<figure class=\"chart bars\"><figcaption>" + esc(title) + "</figcaption>";
    // An empty series gives the caption and a placeholder instead of an SVG.
    if (items.empty()) return out + "<p class=\"empty\">（无数据）</p></figure>";
    // Starting at 1 keeps the division below away from zero when every value is 0; such bars get
    // width 0.
    std::int64_t max = 1;
    for (const SeriesItem& it : items) max = std::max(max, it.value);
    // One BAR_ROW_H row per item plus a margin above and below.
    const int h = 2 * BAR_MARGIN + static_cast<int>(items.size()) * BAR_ROW_H;
    // x0 is where bars start after the label column, and x1 is where they must end; each value's
    // text is drawn at x1 + 4.
    const int x0 = BAR_MARGIN + BAR_LABEL_W, x1 = BAR_WIDTH - BAR_MARGIN - BAR_VALUE_W;
    const int area = std::max(1, x1 - x0);
    out += "<svg width=\"" + std::to_string(BAR_WIDTH) + "\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 " +
           std::to_string(BAR_WIDTH) + " " + std::to_string(h) + "\" role=\"img\" aria-label=\"" + esc(title) + "\">";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [label, value, color] = items[i];
        const int y = BAR_MARGIN + static_cast<int>(i) * BAR_ROW_H;
        // The largest value spans the whole area and the others scale linearly: value 50 of max
        // 200 in a 300 px area gives 75 px.
        const int w = static_cast<int>(area * (double(value) / double(max)));
        // Only the drawn label is cut to BAR_LABEL_CODE_POINTS code points; the <title> tooltip
        // keeps the full label and its grouped value.
        std::string shown(cut_code_points(label, BAR_LABEL_CODE_POINTS));
        out += "<g><title>" + esc(label) + " " + grouped(value) + "</title>";
        out += "<text x=\"" + std::to_string(BAR_MARGIN) + "\" y=\"" + std::to_string(y + 15) + "\">" + esc(shown) +
               "</text>";
        out += "<rect x=\"" + std::to_string(x0) + "\" y=\"" + std::to_string(y + 4) + "\" width=\"" +
               std::to_string(w) + "\" height=\"" + std::to_string(BAR_ROW_H - 10) + "\" fill=\"" + color + "\"/>";
        out += "<text x=\"" + std::to_string(x1 + 4) + "\" y=\"" + std::to_string(y + 15) + "\">" + grouped(value) +
               "</text></g>";
    }
    return out + "</svg></figure>";
}

std::string pie_chart(const char* title, const Series& items) {
    std::string out = "<figure class=\"chart pie\"><figcaption>" + esc(title) + "</figcaption>";
    std::int64_t sum = 0;
    for (const auto& it : items) sum += it.value;
    // No items, or values that sum to zero, give a placeholder, so every fraction below divides by
    // a positive sum.
    if (items.empty() || sum == 0) return out + "<p class=\"empty\">（无数据）</p></figure>";
    // The circle has radius 90 at (100, 100); the legend starts at x = 216, to its right.
    const double r = 90, c = 100;
    // The legend takes 20 px per item plus 20, and the SVG is at least 200 px tall: 12 items give
    // 260.
    const int legend_h = static_cast<int>(items.size()) * 20 + 20;
    const int h = std::max(200, legend_h);
    out += "<svg width=\"520\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 520 " + std::to_string(h) +
           "\" role=\"img\" aria-label=\"" + esc(title) + "\">";
    double start = 0;
    for (const auto& it : items) {
        const double frac = double(it.value) / double(sum);
        // A slice of (nearly) the whole is drawn as a full circle, because an arc whose start and
        // end points coincide would draw nothing.
        if (frac >= 0.999999) {
            out += "<circle cx=\"100\" cy=\"100\" r=\"90\" fill=\"" + std::string(it.color) + "\"/>";
        } else if (frac > 0) {
            // Counter-clockwise from three o'clock, as the desktop draws it.
            const double a0 = start * 2 * std::numbers::pi, a1 = (start + frac) * 2 * std::numbers::pi;
            // Each slice runs centre, then start point, then an arc to the end point, then closes.
            // Sines are subtracted because SVG y grows downwards. The large-arc flag is set above
            // half a turn.
            out += "<path d=\"M" + num(c) + " " + num(c) + " L" + num(c + r * std::cos(a0)) + " " +
                   num(c - r * std::sin(a0)) + " A" + num(r) + " " + num(r) + " 0 " + (frac > 0.5 ? "1" : "0") + " 0 " +
                   num(c + r * std::cos(a1)) + " " + num(c - r * std::sin(a1)) + " Z\" fill=\"" + it.color + "\"/>";
        }
        // Fractions accumulate so each slice starts where the last ended. A zero item draws
        // nothing but still gets a legend line.
        start += frac;
    }
    int y = 20;
    for (const auto& it : items) {
        // Each legend line gives the label, the raw count and its share to one decimal: 1 of 3
        // shows 33.3%.
        out += "<rect x=\"216\" y=\"" + std::to_string(y) + "\" width=\"12\" height=\"12\" fill=\"" + it.color +
               "\"/><text x=\"234\" y=\"" + std::to_string(y + 11) + "\">" + esc(it.label) + "  " +
               std::to_string(it.value) + " (" + one_decimal(100.0 * double(it.value) / double(sum)) + "%)</text>";
        y += 20;
    }
    return out + "</svg></figure>";
}

// ---------------------------------------------------------------- tables

struct Cell {
    // Already formatted; table() escapes it unless number is set.
    std::string text;
    // Marks a right-aligned count cell. It also gives its header data-type="num" when the cell
    // sits in the first row.
    bool number = false;
    // The numeric value that sort_by_count compares; it is zero for text cells.
    std::int64_t value = 0;
    bool wide = false;  // a free text (URL, reason, lists): may wrap on paper
};
using Row = std::vector<Cell>;

// Text cells keep number false and value 0, so sort_by_count only makes sense on a column built
// with cnt.
Cell txt(std::string_view s) { return {std::string(s), false, 0}; }
Cell free_txt(std::string_view s) { return {std::string(s), false, 0, true}; }
Cell cnt(std::int64_t v) { return {std::to_string(v), true, v}; }

// A text cell wider than this many columns (a CJK character takes two) shows its start and
// "…"; the whole text is its title (shown on hover).
constexpr std::size_t CELL_COLUMNS = 80;

// The longest start of s that fits in `columns`.
std::string_view cut_columns(std::string_view s, std::size_t columns) noexcept {
    // A code point below U+1100 counts as one column and any other as two. The cut falls before
    // the code point that first overflows: with 80 columns, 40 CJK characters fit exactly and a
    // 41st is dropped.
    std::size_t used = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        used += next_code_point(s, i) < 0x1100 ? 1 : 2;
        if (used > columns) return s.substr(0, at);
    }
    return s;
}
// Printed, a table shows its first rows only and says how many more there are.
constexpr std::size_t PRINTED_ROWS = 50;

// `all`: the rows of the whole table (beyond those given, which the page holds), for the
// printed note; `where` says where the rows not printed are found.
template <std::size_t N>
std::string table(const std::array<const char*, N>& headers, const std::vector<Row>& rows, const char* id = nullptr,
                  const std::vector<std::string_view>& extra_headers = {}, std::size_t all = 0,
                  const char* where = "页面与 CSV/JSON 导出") {
    // The printed note never reports fewer rows than the page holds.
    all = std::max(all, rows.size());
    std::string out = "<div class=\"table-wrap\"><table";
    if (id) out += " id=\"" + std::string(id) + "\"";
    // The class "long" lets the print CSS hide rows from the 51st on (nth-child(n+51)), which must
    // match PRINTED_ROWS.
    if (rows.size() > PRINTED_ROWS) out += " class=\"long\"";
    out += "><thead><tr>";
    std::size_t col = 0;
    for (const char* h : headers) {
        // A header is marked numeric from the cell type in the first row, so an empty table marks
        // none. The page script sorts columns with data-type="num" as numbers.
        const bool numeric = !rows.empty() && col < rows[0].size() && rows[0][col].number;
        out += numeric ? "<th data-type=\"num\">" : "<th>";
        out += esc(h) + "</th>";
        ++col;
    }
    // Extra headers are never marked numeric; their cells are text.
    for (std::string_view h : extra_headers) out += "<th>" + esc(std::string(h)) + "</th>";
    out += "</tr></thead><tbody>";
    for (const auto& row : rows) {
        out += "<tr>";
        for (const auto& c : row) {
            if (c.number) {
                out += "<td class=\"n\">";
                out += c.text;
            } else if (const std::string_view shown = cut_columns(c.text, CELL_COLUMNS); shown.size() < c.text.size()) {
                out += c.wide ? "<td class=\"cut w\" title=\"" : "<td class=\"cut\" title=\"";
                append_escaped(out, c.text);
                out += "\">";
                append_escaped(out, shown);
                out += "…";
            } else {
                out += c.wide ? "<td class=\"w\">" : "<td>";
                append_escaped(out, c.text);
            }
            out += "</td>";
        }
        out += "</tr>";
    }
    // An empty table gets one "none" row spanning every column; the page script leaves such rows
    // out of sorting and filtering.
    if (rows.empty())
        out += "<tr class=\"none\"><td colspan=\"" + std::to_string(N + extra_headers.size()) + "\">（无）</td></tr>";
    out += "</tbody></table></div>";
    // all is at least rows.size(), which here exceeds 50, so the subtraction stays positive: 500
    // page rows out of 12000 give "另有 11,950 行".
    if (rows.size() > PRINTED_ROWS)
        out += "<p class=\"print-only\">打印版只列出前 " + std::to_string(PRINTED_ROWS) + " 行；另有 " +
               grouped(std::int64_t(all - PRINTED_ROWS)) + " 行见" + where + "。</p>";
    return out;
}

// Rows by the given count column, highest first, equal counts in the given order.
void sort_by_count(std::vector<Row>& rows, std::size_t col) {
    // stable_sort keeps the incoming order among equal counts. It compares Cell::value, so column
    // col must hold cnt cells.
    std::stable_sort(rows.begin(), rows.end(),
                     [col](const Row& a, const Row& b) { return a[col].value > b[col].value; });
}

// ---------------------------------------------------------------- sections

std::string section(int tab, const std::string& body) {
    // The id tab-N matches the nav links that html_report_text builds from TAB_TITLES, and N
    // indexes TAB_TITLES.
    return "<section id=\"tab-" + std::to_string(tab) + "\"><h2>" + esc(TAB_TITLES[static_cast<std::size_t>(tab)]) +
           "</h2>" + body + "</section>\n";
}

std::string overview(const AnalysisReport& r) {
    std::string s = "<div class=\"cards\">";
    // One card per value from overview_card_values, in the order that function returns them.
    for (const auto& c : overview_card_values(r))
        s += "<div class=\"card\"><div class=\"v\">" + std::to_string(c.value) + "</div><div class=\"l\">" +
             esc(c.label) + "</div></div>";
    s += "</div><div class=\"panel\">" + overview_summary_html(r) + "</div>";
    return section(0, s);
}

std::string geo(const AnalysisReport& r) {
    // The scope pie sits beside a column holding the province and country bars; the ISP bars
    // follow at full width.
    std::string s = "<div class=\"row\">" + pie_chart(caption::SCOPE_PIE, scope_series(r)) + "<div class=\"col\">" +
                    bar_chart(caption::PROVINCE_BARS, province_series(r)) +
                    bar_chart(caption::COUNTRY_BARS, country_series(r)) + "</div></div>" +
                    bar_chart(caption::ISP_BARS, isp_series(r));
    return section(1, s);
}

std::string method(const AnalysisReport& r) {
    const Series methods = method_series(r);
    std::vector<Row> rows;
    // Path rows are text, count and share, sorted by the count in column 1.
    for (ShareRow& row : path_rows_of(r)) rows.push_back({free_txt(row.text), cnt(row.count), txt(row.share)});
    sort_by_count(rows, 1);
    std::string s = "<div class=\"row\">" + pie_chart(caption::METHOD_PIE, methods) +
                    bar_chart(caption::METHOD_BARS, methods) + "</div><h3>" + esc(caption::PATH_TABLE) + "</h3>" +
                    table(PATH_HEADERS, rows);
    return section(2, s);
}

std::string nets(const AnalysisReport& r) {
    // Only the first `limit` entries, in the CountMap's own order, are kept; those kept are then
    // sorted by count.
    auto rows = [](const CountMap& m, std::size_t limit) {
        std::vector<Row> out;
        const auto& e = m.entries();
        for (std::size_t i = 0; i < e.size() && i < limit; ++i) out.push_back({txt(e[i].first), cnt(e[i].second)});
        sort_by_count(out, 1);
        return out;
    };
    // Up to 40 /16 networks and 60 /24 networks are listed, side by side.
    std::string s = "<div class=\"row\"><div class=\"col\"><h3>" + esc(caption::NET16_BOX) + "</h3>" +
                    table(NET16_HEADERS, rows(r.net16, 40)) + "</div><div class=\"col\"><h3>" +
                    esc(caption::NET24_BOX) + "</h3>" + table(NET24_HEADERS, rows(r.net24, 60)) + "</div></div>";
    return section(3, s);
}

std::string hours(const AnalysisReport& r) { return section(4, bar_chart(caption::HOUR_BARS, hour_series(r))); }

// "共 N 行" and, when cut, the cap, above a capped table.
std::string cap_note(std::size_t all, std::size_t cap, const char* unit, const char* id = nullptr) {
    // With 12000 rows and a cap of 500 this reads "共 12,000 行；页内按次数列出前 500 行（上限 500），完整列表见
    // CSV/JSON 导出". At or below the cap only the total is shown.
    std::string s = "<p class=\"cap\"";
    if (id) s += std::string(" id=\"") + id + "\"";
    s += ">共 " + grouped(std::int64_t(all)) + " " + unit;
    if (all > cap)
        s += "；页内按次数列出前 " + grouped(std::int64_t(cap)) + " " + unit + "（上限 " + grouped(std::int64_t(cap)) +
             "），完整列表见 CSV/JSON 导出";
    return s + "</p>";
}

std::string types(const AnalysisReport& r, std::size_t cap) {
    // (type, reason) by count over all types; only the rows kept are formatted.
    auto pairs = type_reason_rows(r);
    // A pair holds a type index into r.type_reason and an entry index into that type's reason
    // CountMap; this resolves it to the (reason, count) entry.
    const auto reason = [&r](const std::pair<std::uint32_t, std::uint32_t>& p) -> const CountMap::Entry& {
        return r.type_reason[p.first].second.entries()[p.second];
    };
    // Pairs from all types are ranked together by count, and only the first cap are formatted.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&reason](const auto& a, const auto& b) { return reason(a).second > reason(b).second; });
    const std::size_t all = pairs.size();
    std::vector<Row> rows;
    for (std::size_t i = 0; i < pairs.size() && i < cap; ++i) {
        const auto& [text, n] = reason(pairs[i]);
        rows.push_back(
            {txt(r.type_reason[pairs[i].first].first), free_txt(text), cnt(n), txt(percent_text(n, r.total))});
    }
    // all goes to table() so the printed note counts pairs beyond the cap as well.
    return section(5, cap_note(all, cap, "行") + table(TYPE_HEADERS, rows, nullptr, {}, all));
}

std::string verdicts(const AnalysisReport& r, std::size_t cap) {
    std::vector<Row> rows;
    for (const ReviewRow& row : review_rows(r)) {
        // row.ip indexes r.ip_stats.
        const auto& [ip, s] = r.ip_stats[row.ip];
        rows.push_back({txt(ip), txt(row.nat ? REVIEW_CATEGORY_NAT : REVIEW_CATEGORY_REVIEW), cnt(s.count),
                        txt(display_text(s.scope)), txt(place_text(s)), txt(s.isp()), free_txt(s.sample_url())});
    }
    // Rows are sorted by the count in column 2 and then cut to cap. all is taken before the cut,
    // so the notes report the full number.
    sort_by_count(rows, 2);
    const std::size_t all = rows.size();
    if (rows.size() > cap) rows.resize(cap);
    std::string s = "<div class=\"row\">" + pie_chart(caption::VERDICT_PIE, verdict_series(r)) +
                    "<div class=\"panel\">" + verdict_explanation_html(r) + "</div></div><h3>" +
                    esc(caption::REVIEW_TABLE) + "</h3>" + cap_note(all, cap, "行") +
                    table(REVIEW_HEADERS, rows, nullptr, {}, all);
    return section(6, s);
}

std::string ip_table(const AnalysisReport& r, const HtmlReportOptions& o) {
    // The first table_rows entries of r.ip_stats, in its stored order, are formatted and then
    // sorted among themselves by count.
    const std::size_t shown = std::min(r.ip_stats.size(), o.table_rows);
    // A column of crawler claims when some source's UA names a crawler (伪装爬虫 …).
    const bool crawlers = has_crawlers(r);
    std::vector<Row> rows;
    rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& [ip, s] = r.ip_stats[i];
        Row row{txt(ip),
                cnt(s.count),
                txt(display_text(s.scope)),
                txt(s.country()),
                txt(s.province()),
                txt(s.city()),
                txt(s.isp()),
                txt(display_text(s.verdict)),
                txt(s.nat_risk ? YES_TEXT : NO_TEXT),
                free_txt(methods_text(s)),
                free_txt(s.sample_url())};
        // The allowlist column is present only when an allowlist is given, and is empty for
        // sources not on it. Its position must match the extra headers pushed below: allowlist
        // first, crawler second.
        if (o.allow) row.push_back(txt(o.allow->contains(ip) ? ALLOWLISTED_TAG : ""));
        if (crawlers) row.push_back(txt(crawler_tag(s.crawler, check_crawler_isp(s.crawler, s.isp()))));
        rows.push_back(std::move(row));
    }
    sort_by_count(rows, 1);
    // The id ip-cap lets this note be found on the page.
    std::string s = cap_note(r.ip_stats.size(), o.table_rows, "个 IP", "ip-cap");
    s +=
        "<p class=\"no-print\"><label>筛选 <input id=\"ip-filter\" type=\"search\" placeholder=\"输入关键字过滤明细\"></label> "
        "<span id=\"ip-shown\"></span></p>";
    std::vector<std::string_view> extra;
    if (o.allow) extra.push_back(ALLOWLISTED_TAG);
    if (crawlers) extra.push_back(CRAWLER_COLUMN_TITLE);
    // PAGE_JS finds the table by the id ip-table. It marks header 1 as sorted descending, which
    // holds because the rows arrive sorted by that count column.
    s += table(IP_HEADERS, rows, "ip-table", extra, r.ip_stats.size());
    return section(7, s);
}

std::string blocklist_section(const HtmlReportOptions& o) {
    // o.blocklist must be non-null; html_report_text calls this only when it is set.
    const Blocklist& b = *o.blocklist;
    std::string s = "<section id=\"blocklist\"><h2>" + esc(BLOCKLIST_TITLE) + "</h2><table class=\"kv\"><tbody>";
    // Values are inserted unescaped, so each caller escapes its text; grouped numbers need no
    // escaping.
    auto kv = [&](const char* k, const std::string& v) { s += "<tr><th>" + esc(k) + "</th><td>" + v + "</td></tr>"; };
    kv("文件", esc(o.blocklist_path));
    kv("格式", esc(o.blocklist_format));
    kv("确认攻击来源", grouped(b.confirmed));
    kv("列入地址", grouped(b.listed_addresses) + "（" + grouped(std::int64_t(b.entries.size())) + " 条，其中网段 " +
                       grouped(b.networks) + "）");
    kv("排除：NAT 出口", grouped(b.left_nat) + "（运营商共享出口，封禁会误伤真实用户）");
    kv("排除：保留/内网地址", grouped(b.left_reserved));
    kv("排除：白名单", grouped(b.left_allowed));
    kv("排除：非 IP 地址", grouped(b.left_invalid));
    kv("排除：已验证爬虫", grouped(b.left_crawler));
    auto named = [](const std::vector<NamedSource>& v) { return esc(named_sources(v)); };
    if (!b.spoofed_crawlers.empty()) kv("伪装爬虫（已列入）", named(b.spoofed_crawlers));
    if (!b.unverified_crawlers.empty()) kv("待核实爬虫（已列入，请复核）", named(b.unverified_crawlers));
    if (!b.verified_crawlers.empty()) kv("已验证爬虫（未列入）", named(b.verified_crawlers));
    return s + "</tbody></table></section>\n";
}

std::string timeline_section(const TimelineSummary& t) {
    std::string s = "<section id=\"timeline\"><h2>" + esc(TIMELINE_TITLE) + "</h2>";
    // With no minutes, a placeholder ends the section; everything below relies on front() and a
    // span drawn from at least one minute.
    if (t.minutes.empty()) return s + "<p class=\"empty\">（无可读时间的记录）</p></section>\n";
    s += "<p>峰值分钟 <b>" + esc(t.peak_minute) + "</b>：<b>" + grouped(t.peak) + "</b> 次/分钟；每分钟中位数 " +
         one_decimal(t.median) + "，攻击窗口阈值 ≥ " + grouped(t.threshold) + " 次/分钟。";
    if (t.unreadable > 0) s += " 时间无法识别的记录 " + grouped(t.unreadable) + " 条未计入。";
    if (t.other_types > 0)
        s += " 类型按记录数列出前 " + std::to_string(TIMELINE_TYPE_COLUMNS) + " 种，其余 " +
             grouped(std::int64_t(t.other_types)) + " 种合计为「" + esc(OTHER_TYPES) + "」。";
    s += "</p>";
    // One column per minute of the span, or, when they are more than the columns, each
    // column shows the busiest minute of its share: bars and threshold in records per minute.
    const std::int64_t first = t.minutes.front().index, span = t.span();
    // At most 1200 columns. Fewer minutes give one column each.
    const std::int64_t cols = std::min<std::int64_t>(span, 1200);
    // Maps a minute linearly onto a column: with span 3000 and 1200 columns, minute first+2999
    // goes to 2999*1200/3000 = 1199, and each column covers 2.5 minutes.
    auto column_of = [&](std::int64_t minute) { return (minute - first) * cols / span; };
    std::vector<const TimelineMinute*> shown(static_cast<std::size_t>(cols), nullptr);
    for (const TimelineMinute& m : t.minutes) {
        // A column keeps its busiest minute. On equal totals the minute met first stays, because
        // only a larger total replaces it.
        const TimelineMinute*& best = shown[static_cast<std::size_t>(column_of(m.index))];
        if (!best || m.total > best->total) best = &m;
    }
    // The vertical scale reaches at least the threshold, so the threshold line stays inside the
    // plot, and at least 1, so y_of never divides by zero.
    const std::int64_t max = std::max<std::int64_t>({t.peak, t.threshold, 1});
    // The plot runs from x 50 to 990 and y 30 to 210 (plot_h 180) in a 1000×240 view box.
    const double W = 1000, H = 240, left = 50, top = 30, plot_w = W - left - 10, plot_h = H - 60;
    const double bottom = top + plot_h, cw = plot_w / double(cols);
    // max maps to top (30) and 0 maps to bottom (210).
    auto y_of = [&](std::int64_t v) { return bottom - plot_h * double(v) / double(max); };
    s += "<figure class=\"chart wide\"><figcaption>每分钟拦截次数（按类型）";
    // The caption states the minutes per column when columns are merged: a span of 3000 over 1200
    // columns shows 2.5.
    if (cols < span) s += "，每列显示其 " + one_decimal(double(span) / double(cols)) + " 分钟中最忙的一分钟";
    s += "</figcaption><svg viewBox=\"0 0 1000 " + num(H) + "\" role=\"img\" aria-label=\"时间线\" data-max=\"" +
         std::to_string(max) + "\" data-top=\"" + num(top) + "\" data-bottom=\"" + num(bottom) + "\">";
    // Attack windows as bands behind the columns.
    for (const auto& w : t.windows) {
        // Each window band covers the columns of its first through last minute and is at least 2
        // px wide, so a window inside a single narrow column stays visible.
        const std::int64_t a = column_of(w.first), b = column_of(w.last);
        s += "<rect class=\"win\" x=\"" + num(left + cw * double(a)) + "\" y=\"" + num(top) + "\" width=\"" +
             num(std::max(cw * double(b - a + 1), 2.0)) + "\" height=\"" + num(plot_h) + "\"/>";
    }
    // Columns with no minute stay blank. In the others, each type's count stacks on the previous
    // ones in t.types order; sum is the height reached so far, and zero counts add no rectangle.
    for (std::size_t c = 0; c < shown.size(); ++c) {
        if (!shown[c]) continue;
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < t.types.size(); ++k) {
            const std::int64_t v = shown[c]->by_type[k];
            if (v == 0) continue;
            const double y1 = y_of(sum + v), y0 = y_of(sum);
            sum += v;
            // A bar takes 90% of its column's width, but never less than 0.5 px.
            s += "<rect x=\"" + num(left + cw * double(c)) + "\" y=\"" + num(y1) + "\" width=\"" +
                 num(std::max(cw * 0.9, 0.5)) + "\" height=\"" + num(y0 - y1) + "\" fill=\"" + type_color(t.types[k]) +
                 "\"/>";
        }
    }
    // The dashed threshold line spans the plot width and carries its value in data-value.
    const double ty = y_of(t.threshold);
    s += "<line class=\"thr\" x1=\"" + num(left) + "\" x2=\"" + num(W - 10) + "\" y1=\"" + num(ty) + "\" y2=\"" +
         num(ty) + "\" data-value=\"" + std::to_string(t.threshold) + "\"/>";
    // The axis shows only its two ends: max at the top and 0 at the bottom.
    s += "<text x=\"4\" y=\"" + num(top + 8) + "\">" + grouped(max) + "</text><text x=\"4\" y=\"" + num(bottom) +
         "\">0</text>";
    // The first and last minute labels sit under the left and right edges of the plot.
    s += "<text x=\"" + num(left) + "\" y=\"" + num(H - 8) + "\">" + esc(t.minutes.front().minute) + "</text>";
    s += "<text x=\"" + num(W - 10) + "\" y=\"" + num(H - 8) + "\" text-anchor=\"end\">" +
         esc(t.minutes.back().minute) + "</text>";
    // The legend above the plot, each label as wide as its text (ASCII 7 px, other 12 px).
    double lx = left;
    // Labels are cut to 16 code points. Each entry advances by 14 (swatch and gap) plus the
    // estimated text width plus 16: "CC攻击" is 7+7+12+12 = 38 wide, so the next entry starts 68 px
    // further right.
    for (std::size_t k = 0; k < t.types.size(); ++k) {
        const std::string_view label = cut_code_points(t.types[k], 16);
        s += "<rect x=\"" + num(lx) + "\" y=\"6\" width=\"10\" height=\"10\" fill=\"" + type_color(t.types[k]) +
             "\"/><text x=\"" + num(lx + 14) + "\" y=\"15\">" + esc(label) + "</text>";
        double w = 0;
        for (std::size_t i = 0; i < label.size();) w += next_code_point(label, i) < 0x80 ? 7 : 12;
        lx += 14 + w + 16;
    }
    s += "</svg></figure>";
    std::vector<Row> rows;
    // The top sources of each window are joined as "ip×count; ip×count".
    for (const auto& w : t.windows) {
        std::string sources;
        for (const auto& [ip, c] : w.top_sources)
            sources += (sources.empty() ? "" : "; ") + ip + "×" + std::to_string(c);
        rows.push_back({txt(w.start), txt(w.end), cnt(w.minutes), cnt(w.total), txt(w.peak_minute), cnt(w.peak),
                        free_txt(sources)});
    }
    static constexpr std::array<const char*, 7> WINDOW_HEADERS = {"开始",     "结束", "分钟数",  "次数",
                                                                  "峰值分钟", "峰值", "主要来源"};
    // all is 0 here, so the printed note counts only these rows and points to the screen page.
    s += "<h3>攻击窗口</h3><p class=\"cap\">" + esc(TIMELINE_WINDOW_RULE) + "</p>" +
         table(WINDOW_HEADERS, rows, nullptr, {}, 0, "屏幕页面");
    return s + "</section>\n";
}

// The @media print rules drop the nav and controls, repeat table headers, hide rows from the 51st
// of a long table (tied to PRINTED_ROWS), and let wide cells wrap.
constexpr const char* CSS = R"CSS(
*{box-sizing:border-box}
body{margin:0;font-family:"Microsoft YaHei UI","Microsoft YaHei","PingFang SC","Noto Sans CJK SC","Segoe UI",sans-serif;font-size:13px;color:#1f2430;background:#f4f6fa}
header{background:#fff;border-bottom:1px solid #dfe3ec;padding:12px 20px}
header h1{margin:0;font-size:18px;color:#2f6bdd}
header p{margin:4px 0 0;color:#7a8499}
nav{position:sticky;top:0;z-index:2;background:#eef1f7;border-bottom:1px solid #e2e6ef;padding:6px 20px}
nav a{display:inline-block;margin-right:4px;padding:4px 12px;border-radius:6px;color:#55617a;text-decoration:none}
nav a:hover{background:#fff;color:#2f6bdd}
main{padding:8px 20px 40px}
section{background:#fff;border:1px solid #e2e6ef;border-radius:8px;padding:10px 16px;margin:14px 0}
h2{font-size:16px;color:#3b4a63;margin:4px 0 10px}
h3{font-size:13px;color:#3b4a63;margin:14px 0 6px}
.cards{display:flex;flex-wrap:wrap;gap:10px}
.card{width:150px;background:#fff;border:1px solid #e2e6ef;border-radius:8px;padding:8px 10px}
.card .v{font-size:22px;font-weight:700;color:#2f6bdd}
.card .l{font-size:11px;color:#7a8499}
.panel{padding:10px;background:#fff;border:1px solid #e2e6ef;border-radius:8px;margin-top:10px;line-height:1.7;flex:1}
.row{display:flex;flex-wrap:wrap;gap:14px;align-items:flex-start}
.col{flex:1;min-width:320px}
figure{margin:6px 0}
figcaption{font-weight:600;color:#3b4a63;margin-bottom:4px}
.chart.bars svg,.chart.pie svg{max-width:100%;height:auto}
.chart.wide svg{width:100%}
svg text{font-size:12px;fill:#1f2430;white-space:pre}
svg rect.win{fill:#e8543b;opacity:.12}
svg line.thr{stroke:#c47d12;stroke-dasharray:4 3}
.empty{color:#7a8499}
.table-wrap{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-size:12px}
th,td{border:1px solid #e2e6ef;padding:4px 6px;text-align:left;vertical-align:top;white-space:nowrap}
td.cut{cursor:help}
.print-only{display:none}
th{background:#f3f6fc;color:#3b4a63;font-weight:600;white-space:nowrap}
td.n{text-align:right;white-space:nowrap}
#ip-table th{cursor:pointer;user-select:none}
#ip-table th[aria-sort=ascending]::after{content:" ▲"}
#ip-table th[aria-sort=descending]::after{content:" ▼"}
table.kv{width:auto}
.cap{color:#55617a}
input[type=search]{border:1px solid #ccd3e0;border-radius:6px;padding:4px 6px;width:260px}
@page{size:A4;margin:12mm}
@media print{
 body{background:#fff;font-size:10pt}
 nav,.no-print{display:none}
 section{border:none;padding:0;margin:0 0 12pt;break-inside:auto}
 section h2{break-after:avoid}
 figure,.cards,.panel{break-inside:avoid}
 thead{display:table-header-group}
 tr{break-inside:avoid}
 table{font-size:8pt}
 .table-wrap{overflow:visible}
 table.long tbody tr:nth-child(n+51){display:none}
 td.w{white-space:normal;overflow-wrap:anywhere;min-width:15em}
 .print-only{display:block;color:#55617a}
}
)CSS";

// Runs before the page: records script errors and blocked fetches on the root element, so a
// check (or a curious reader) can see them.
constexpr const char* HEAD_JS = R"JS(
(function(){var d=document.documentElement;d.setAttribute('data-js-errors','0');d.setAttribute('data-csp-violations','0');
window.addEventListener('error',function(){d.setAttribute('data-js-errors',String(+d.getAttribute('data-js-errors')+1));});
document.addEventListener('securitypolicyviolation',function(){d.setAttribute('data-csp-violations',String(+d.getAttribute('data-csp-violations')+1));});})();
)JS";

// Sorting by a header click (counts by value, the rest as text; stable; a second click
// reverses), filtering by text, and the #selftest hook that exercises both.
constexpr const char* PAGE_JS = R"JS(
(function(){
var table=document.getElementById('ip-table');
var status=document.getElementById('js-status');
if(table){
var body=table.tBodies[0];
var rows=Array.prototype.slice.call(body.rows).filter(function(r){return !r.classList.contains('none');});
rows.forEach(function(r,i){r.orvIndex=i;r.orvText=Array.prototype.map.call(r.cells,function(c){return c.title||c.textContent;}).join(' ').toLowerCase();});
var heads=table.tHead.rows[0].cells;
var collator=new Intl.Collator('zh');
function key(r,c){var t=r.cells[c]?r.cells[c].textContent:'';return heads[c].getAttribute('data-type')==='num'?Number(t):t;}
function sortBy(c){
  var th=heads[c];var cur=th.getAttribute('aria-sort');
  var dir=cur?(cur==='ascending'?-1:1):(th.getAttribute('data-type')==='num'?-1:1);
  for(var i=0;i<heads.length;i++)heads[i].removeAttribute('aria-sort');
  th.setAttribute('aria-sort',dir>0?'ascending':'descending');
  var num=th.getAttribute('data-type')==='num';
  rows.sort(function(a,b){var x=key(a,c),y=key(b,c);var d=num?(x-y):collator.compare(x,y);return d!==0?dir*d:a.orvIndex-b.orvIndex;});
  rows.forEach(function(r,i){r.orvIndex=i;body.appendChild(r);});
}
for(var c=0;c<heads.length;c++)(function(c){heads[c].addEventListener('click',function(){sortBy(c);});})(c);
heads[1].setAttribute('aria-sort','descending');
var filter=document.getElementById('ip-filter');var shown=document.getElementById('ip-shown');
function applyFilter(){var n=filter.value.trim().toLowerCase();var k=0;
  rows.forEach(function(r){var hit=!n||r.orvText.indexOf(n)>=0;r.hidden=!hit;if(hit)k++;});
  shown.textContent=n?('显示 '+k+' / '+rows.length):'';return k;}
filter.addEventListener('input',applyFilter);
if(location.hash==='#selftest'){
  var firstCol=function(){return rows.map(function(r){return r.cells[0].textContent;});};
  var out={};
  heads[0].click();out.byIp=firstCol();
  heads[1].click();out.byCountDesc=rows.map(function(r){return r.cells[1].textContent;});
  heads[1].click();out.byCountAsc=rows.map(function(r){return r.cells[1].textContent;});
  filter.value=rows.length?rows[0].cells[0].textContent:'';out.filtered=applyFilter();
  filter.value='';applyFilter();
  var pre=document.createElement('pre');pre.id='selftest';pre.textContent=JSON.stringify(out);document.body.appendChild(pre);
}
}
status.setAttribute('data-state','ok');status.textContent='';
})();
)JS";

}  // namespace

std::string html_report_text(const AnalysisReport& r, const HtmlReportOptions& o) {
    std::string inputs;
    // Input names are escaped and joined with a full-width comma; with none, the header shows "-".
    for (const auto& in : o.inputs) inputs += (inputs.empty() ? "" : "，") + esc(in);
    std::string out;
    // The reserve is a size estimate: 16 KiB for fixed parts plus 600 bytes per shown IP row.
    out.reserve(16384 + std::min(r.ip_stats.size(), o.table_rows) * 600);
    // The policy allows only inline styles, inline scripts and data: images and forbids other
    // fetches; HEAD_JS counts any violation on the root element.
    out +=
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta name=\"referrer\" content=\"no-referrer\">";
    // A refresh meta tag is added only for a positive interval.
    if (o.refresh_seconds > 0)
        out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(o.refresh_seconds) + "\">";
    out += "<title>Orvenlix CC 拦截日志分析报告</title><style>";
    out += CSS;
    out += "</style><script>";
    out += HEAD_JS;
    out += "</script></head><body>\n<header><h1>Orvenlix CC 拦截日志分析报告</h1><p>日志：" +
           (inputs.empty() ? std::string("-") : inputs) + " · 时间跨度：" + esc(r.date_min) + " 至 " + esc(r.date_max) +
           " · 拦截记录 " + grouped(r.total) + " 条";
    if (!o.generated.empty()) out += " · 生成于 " + esc(o.generated);
    out += "</p></header>\n<nav>";
    for (std::size_t i = 0; i < TAB_TITLES.size(); ++i)
        out += "<a href=\"#tab-" + std::to_string(i) + "\">" + esc(TAB_TITLES[i]) + "</a>";
    if (o.blocklist) out += "<a href=\"#blocklist\">" + esc(BLOCKLIST_TITLE) + "</a>";
    if (o.timeline) out += "<a href=\"#timeline\">" + esc(TIMELINE_TITLE) + "</a>";
    out += "</nav>\n<main>\n";
    // The section order is fixed and matches the nav links. The types, verdicts and IP tables all
    // share the table_rows cap.
    out += overview(r) + geo(r) + method(r) + nets(r) + hours(r) + types(r, o.table_rows) + verdicts(r, o.table_rows) +
           ip_table(r, o);
    if (o.blocklist) out += blocklist_section(o);
    if (o.timeline) out += timeline_section(*o.timeline);
    // The status notice stays visible without scripts. It precedes PAGE_JS so the script can find
    // it, set data-state to ok and clear its text.
    out +=
        "</main>\n<div id=\"js-status\" data-state=\"no-script\" class=\"no-print\">（表格排序与筛选需要启用脚本）</div>\n<script>";
    out += PAGE_JS;
    out += "</script></body></html>\n";
    return out;
}

void write_html_report(const AnalysisReport& report, const HtmlReportOptions& options,
                       const std::filesystem::path& path) {
    // Builds the whole page in memory first, then hands it to write_replacing for the path.
    write_replacing(path, html_report_text(report, options));
}

}  // namespace orvenlix
