// The fixed vocabulary in which a report is shown to people, shared by the desktop's tabs
// and the HTML report: colours of the scopes, verdicts and chart items, the tab,
// chart and column titles, the overview cards and the two rich-text panels (overview
// conclusion, verdict explanation). No Qt: texts are UTF-8, colours "#rrggbb".
// Constant data and pure functions; any thread. Allocation failures only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_cc/report/analysis_report.h"
#include "app_cc/rules/rules.h"

namespace orvenlix {

struct KeyText {
    const char* key;
    const char* text;
};

// Pie colour of each scope and verdict, by the enumeration's value (none has none).
inline constexpr std::array<const char*, TERM_COUNT<Scope>> SCOPE_COLOR = {"#2f6bdd", "#7d97e0", "#e8743b", "#9aa0ad",
                                                                           "#c9cdd6"};
inline constexpr std::array<const char*, TERM_COUNT<Verdict>> VERDICT_COLOR = {nullptr, "#e8543b", "#e8a13b",
                                                                               "#3b9de8"};
// The slices of the scope and verdict pies, in their order (a reserved source is left out).
inline constexpr std::array<Scope, 4> PIE_SCOPES = {Scope::mainland, Scope::greater_cn, Scope::foreign, Scope::unknown};
inline constexpr std::array<Verdict, 3> PIE_VERDICTS = {Verdict::confirmed, Verdict::suspicious, Verdict::review};
// Item i of a chart takes colour i modulo 6.
inline constexpr std::array<const char*, 6> CHART_COLORS = {"#e8543b", "#e8a13b", "#2f6bdd",
                                                            "#3b9de8", "#7d97e0", "#9aa0ad"};
// Block type -> colour of its series in the timeline, the same in every analysis; a type
// that this table lacks takes one of TYPE_EXTRA_COLORS by a fixed hash of its text.
inline constexpr KeyText TYPE_COLOR[] = {
    {"iplist", "#e8543b"},
    {"ua", "#e8a13b"},
    {"challenge", "#2f6bdd"},
    {"其他", "#9aa0ad"},
};
inline constexpr std::array<const char*, 8> TYPE_EXTRA_COLORS = {"#3b9de8", "#7d97e0", "#8e5bd6", "#2fa37a",
                                                                 "#d65b9b", "#6b7a8f", "#b5a03b", "#3bb5c4"};
const char* type_color(std::string_view type) noexcept;
// The highlight of the risk notes.
inline constexpr const char* WARN_COLOR = "#c47d12";

// The text of `key` in `table`, or nullptr when the table lacks it.
template <std::size_t N>
constexpr const char* lookup(const KeyText (&table)[N], std::string_view key) {
    for (const auto& e : table)
        if (key == e.key) return e.text;
    return nullptr;
}
// Tab titles, in tab order.
inline constexpr std::array<const char*, 8> TAB_TITLES = {"概览",     "归属地",   "攻击方式",   "网段统计",
                                                          "攻击时段", "拦截类型", "判定与误判", "IP 明细"};

// Titles of what goes beyond the eight tabs: the attack timeline (a tab and a section of
// the HTML report) and the block list.
inline constexpr const char* TIMELINE_TITLE = "时间线";
inline constexpr const char* BLOCKLIST_TITLE = "封禁名单";
inline constexpr const char* ALLOWLISTED_TAG = "白名单";
// How the attack windows are found (timeline.h), said where they are listed.
inline constexpr const char* TIMELINE_WINDOW_RULE =
    "攻击窗口：每分钟次数不低于阈值（中位数的 5 倍且至少 10 次）的分钟；相隔不足 3 个非高峰分钟的合并为一个窗口，"
    "窗口的次数、峰值与主要来源计入其间的全部分钟。";

// Chart titles and the captions above tables.
namespace caption {
inline constexpr const char* SCOPE_PIE = "境内外分布";
inline constexpr const char* PROVINCE_BARS = "国内省份 Top";
inline constexpr const char* COUNTRY_BARS = "境外国家/地区 Top";
inline constexpr const char* ISP_BARS = "运营商 / 组织 Top";
inline constexpr const char* METHOD_PIE = "攻击方式";
inline constexpr const char* METHOD_BARS = "攻击方式分布";
inline constexpr const char* PATH_TABLE = "攻击目标面明细（Top 40）";
inline constexpr const char* NET16_BOX = "/16 网段 Top（攻击团伙出口）";
inline constexpr const char* NET24_BOX = "/24 网段 Top";
inline constexpr const char* HOUR_BARS = "24 小时攻击时段分布";
inline constexpr const char* VERDICT_PIE = "攻击判定";
inline constexpr const char* REVIEW_TABLE = "疑似误判 / NAT 连带误伤风险清单";
}  // namespace caption

// Review categories as the verdict tab shows them.
inline constexpr const char* REVIEW_CATEGORY_REVIEW = "疑似误判-需复核";
inline constexpr const char* REVIEW_CATEGORY_NAT = "NAT 连带误伤风险";
inline constexpr const char* YES_TEXT = "是";
inline constexpr const char* NO_TEXT = "否";

// Column titles.
inline constexpr std::array<const char*, 3> PATH_HEADERS = {"目标路径", "次数", "占比"};
inline constexpr std::array<const char*, 2> NET16_HEADERS = {"/16 网段", "次数"};
inline constexpr std::array<const char*, 2> NET24_HEADERS = {"/24 网段", "次数"};
inline constexpr std::array<const char*, 4> TYPE_HEADERS = {"拦截类型", "拦截原因", "次数", "占比"};
inline constexpr std::array<const char*, 7> REVIEW_HEADERS = {"IP",    "类别",   "次数",   "归属",
                                                              "省/市", "运营商", "示例URL"};
inline constexpr std::array<const char*, 11> IP_HEADERS = {"IP",     "次数", "归属",    "国家",     "省",     "市",
                                                           "运营商", "判定", "NAT风险", "主要方式", "示例URL"};

struct ReportCard {
    std::int64_t value;
    const char* label;
};
// The six overview cards, in order.
std::array<ReportCard, 6> overview_card_values(const AnalysisReport& r);

// The overview's conclusion and the verdict tab's explanation, as rich text (HTML
// fragments). Only numbers and the report's two dates are filled in; the dates are
// escaped for HTML.
// Without any located record (every one 归属未知) the sources piece, the key-risk piece, the
// fourth card and the verdict explanation say that the sources are unlocated and NAT exits
// unchecked, instead of counts of 0.
std::string overview_summary_html(const AnalysisReport& r);
// The same with the span given (the desktop gives the first and last date that read as a
// time, so that a malformed record's text never stands in for a date).
std::string overview_summary_html(const AnalysisReport& r, std::string_view first_date, std::string_view last_date);
// The conclusion's target piece: the target with the most records ("…为主"), then the
// second one when it has records ("，叠加…"); "" for a report without targets.
std::string target_sentence(const AnalysisReport& r);
std::string verdict_explanation_html(const AnalysisReport& r);

// 100 * part / base as C's "%.1f" followed by "%"; "0.0%" when base is 0.
std::string percent_text(std::int64_t part, std::int64_t base);
// "%02d 时" for the hour bars.
std::string hour_label(int hour);

// Text made safe for HTML element content and attribute values (& < > " '), and valid in a
// page: bytes that are not UTF-8 become U+FFFD (as the JSON export writes them), control
// characters show as escapes in text: U+0000..U+001F and U+007F as \x00, U+0080..U+009F as
// \u0080.
std::string html_escape(std::string_view s);
void append_html_escaped(std::string& out, std::string_view s);

}  // namespace orvenlix
