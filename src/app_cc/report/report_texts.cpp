/*
 * Builds the report's texts for people from an AnalysisReport: the six overview cards, the
 * conclusion and verdict-explanation HTML fragments, percentages, hour labels and HTML escaping.
 * Numbers go through cformat as long long. Dates and target names reaching HTML go through
 * html_escape. When every record is of unknown scope, unlocated switches the fourth card and the
 * source and risk wording to an unlocated form instead of showing zero counts.
 */
#include "app_cc/report/report_texts.h"

#include <algorithm>
#include <cstdio>

#include "app_cc/outputs/c_format.h"
#include "app_cc/rules/text_utils.h"

namespace orvenlix {

namespace {

// Without any located source (no database, or the console without --geo) the scope counts
// say nothing about where the sources are: the texts say so instead of showing zeros.
bool unlocated(const AnalysisReport& r) { return r.total > 0 && r.by_scope.get(Scope::unknown) == r.total; }

// A zero base gives 0.0 instead of dividing by zero; 3 of 8 gives 37.5.
double share(std::int64_t part, std::int64_t base) { return base == 0 ? 0.0 : 100.0 * double(part) / double(base); }

template <class... Args>
std::string cformat(const char* fmt, Args... args) {
    return detail::c_format(fmt, args...);
}

}  // namespace

// The fourth card shows the unknown-scope count when no record was located, else the foreign
// count. The last card counts records of block type "challenge".
std::array<ReportCard, 6> overview_card_values(const AnalysisReport& r) {
    return {{
        {r.total, "拦截记录"},
        {r.unique_ips, "独立 IP"},
        {r.by_verdict.get(Verdict::confirmed), term(Verdict::confirmed).label.data()},
        unlocated(r) ? ReportCard{r.by_scope.get(Scope::unknown), term(Scope::unknown).label.data()}
                     : ReportCard{r.by_scope.get(Scope::foreign), "境外来源"},
        {std::int64_t(r.nat_risk_ips.size()), "NAT 误伤风险"},
        {r.by_type.get("challenge"), "挑战洪水"},
    }};
}

std::string target_sentence(const AnalysisReport& r) {
    // The two targets with the most records (equal counts: the first seen).
    // (a count of 0: none yet)
    EnumCounts<Target>::Entry first{Target::none, 0}, second{Target::none, 0};
    // One pass keeps the two largest counts in iteration order. A larger count pushes the old
    // first down to second, and a tie with first does not displace it. With counts A 5, B 7 and C
    // 7, first becomes B 7 and second C 7.
    for (const auto& entry : r.by_target) {
        // Zero counts and Target::none never rank.
        if (entry.second <= 0 || entry.first == Target::none) continue;
        if (entry.second > first.second) {
            second = first;
            first = entry;
        } else if (entry.second > second.second) {
            second = entry;
        }
    }
    // With no ranked target the conclusion gets no target line.
    if (first.second == 0) return {};
    std::string s = "· 攻击目标：" + html_escape(display_text(first.first)) + "为主";
    if (second.second > 0) s += "，叠加" + html_escape(display_text(second.first));
    return s + "。<br>";
}

std::string overview_summary_html(const AnalysisReport& r) { return overview_summary_html(r, r.date_min, r.date_max); }

std::string overview_summary_html(const AnalysisReport& r, std::string_view first_date, std::string_view last_date) {
    const std::int64_t foreign = r.by_scope.get(Scope::foreign);
    const std::int64_t domestic = r.by_scope.get(Scope::mainland) + r.by_scope.get(Scope::greater_cn);
    const std::int64_t confirmed = r.by_verdict.get(Verdict::confirmed);
    std::string s = "<b>分析结论</b><br>";
    s += cformat("· 时间跨度：<b>%s</b> 至 <b>%s</b>。<br>", html_escape(first_date).c_str(),
                 html_escape(last_date).c_str());
    // When unlocated, the total is given as of unknown origin instead of a foreign share of 0.0%.
    if (unlocated(r))
        s += cformat("· 来源构成：归属未知 <b>%lld</b> 次（来源未定位，境外与境内次数不详）。<br>", (long long)r.total);
    else
        s += cformat("· 来源构成：境外 <b>%lld</b> 次（%.1f%%），中国境内 <b>%lld</b> 次。<br>", (long long)foreign,
                     share(foreign, r.total), (long long)domestic);
    // The flood maximum is a decimal text (max_flood_count), so it is printed with %s, not %lld.
    s += cformat(
        "· 攻击画像：<b>%lld</b> 次挑战验证洪水（CC 洪水，count 最高 %s）、<b>%lld</b> 次空/短 UA 隐匿探测、"
        "<b>%lld</b> 次已知恶意 IP 黑名单命中、<b>%lld</b> 次恶意工具 UA。<br>",
        (long long)r.by_type.get("challenge"), max_flood_count(r).c_str(), (long long)r.by_method.get(Method::ua_empty),
        (long long)r.by_method.get(Method::blacklist), (long long)r.by_method.get(Method::ua_tool));
    s += target_sentence(r);
    s += cformat("· 判定：确认攻击 <b>%lld</b>（%.1f%%），真正的空 UA 误判仅 <b>%lld</b> 条。<br>",
                 (long long)confirmed, share(confirmed, r.total), (long long)r.review_ips.size());
    if (unlocated(r))
        s +=
            "· <span style=\"color:#c47d12\"><b>关键风险</b></span>：来源未定位，未检查国内运营商 NAT 出口是否命中黑名单；"
            "按 /32 硬封前请先定位来源（IP 库），NAT 出口宜改用速率限制 + 行为识别。";
    else
        s += cformat(
            "· <span style=\"color:#c47d12\"><b>关键风险</b></span>：%lld 个国内运营商 NAT 出口 IP 命中黑名单，"
            "按 /32 硬封可能连带误伤大量真实用户，建议改用速率限制 + 行为识别。",
            (long long)r.nat_risk_ips.size());
    return s;
}

std::string verdict_explanation_html(const AnalysisReport& r) {
    std::string s = "<b>判定口径</b><br>";
    s += "· <b>确认攻击</b>：已知恶意 IP 黑名单命中、恶意工具/扫描器 UA、境外空 UA、挑战验证洪水（CC 洪水）。<br>";
    s += "· <b>高度可疑</b>：国内空/短 UA 且频次不低，或无法明确归类的请求。<br>";
    s +=
        "· <b>疑似误判-需复核</b>：国内低频空 UA，可能为正常无 UA 客户端（监控/API/App），建议人工复核而非直接封禁。<br>";
    s += "<br>";
    s += "<span style=\"color:#c47d12\"><b>关于\"失误/误判\"</b></span><br>";
    // The unlocated wording leaves out the NAT-exit count and asks for the sources to be located
    // before blocking.
    if (unlocated(r))
        return s +
               cformat(
                   "本数据集真正的空 UA 误判仅 <b>%lld</b> 条。来源未定位，未检查<b>国内运营商 NAT 出口 IP</b>"
                   "是否命中黑名单——这些多为移动/电信/联通的共享出口，按 /32 长期硬封会连带封禁该出口下所有真实用户。"
                   "请先定位来源（IP 库）再封禁，对这类来源改用<b>速率限制 + 行为识别</b>。",
                   (long long)r.review_ips.size());
    s += cformat(
        "本数据集真正的空 UA 误判仅 <b>%lld</b> 条。但需重点关注的是：<b>%lld</b> 个<b>国内运营商 NAT 出口 IP</b>"
        "命中黑名单——这些多为移动/电信/联通的共享出口，按 /32 长期硬封会连带封禁该出口下所有真实用户。"
        "建议对这类来源改用<b>速率限制 + 行为识别</b>，而非简单硬封禁。",
        (long long)r.review_ips.size(), (long long)r.nat_risk_ips.size());
    return s;
}

const char* type_color(std::string_view type) noexcept {
    // Known types take their fixed colour. Any other text is hashed with 32-bit FNV-1a, and the
    // hash modulo 8 picks from TYPE_EXTRA_COLORS, so the same type gets the same colour in every
    // run.
    if (const char* c = lookup(TYPE_COLOR, type)) return c;
    std::uint32_t h = 2166136261u;  // FNV-1a: the same colour in every run
    for (char c : type) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return TYPE_EXTRA_COLORS[h % TYPE_EXTRA_COLORS.size()];
}

std::string percent_text(std::int64_t part, std::int64_t base) { return cformat("%.1f%%", share(part, base)); }

std::string hour_label(int hour) { return cformat("%02d 时", hour); }

void append_html_escaped(std::string& out, std::string_view s) {
    // Invalid UTF-8 is first replaced by decode_utf8, and the replaced text is escaped by a second
    // call instead.
    if (valid_utf8_prefix(s) != s.size()) {
        const std::string replaced = decode_utf8(s);
        append_html_escaped(out, replaced);
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    // from marks the start of the run of bytes still to be copied unchanged. Each escape flushes
    // the run up to i, then moves from past the escaped bytes.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char* rep = nullptr;
        switch (c) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        case '\'': rep = "&#39;"; break;
        default:
            // A TAB (0x09) becomes \x09, and DEL becomes \x7F.
            if (c < 0x20 || c == 0x7F) {
                // C0 controls and DEL as \xNN.
                out.append(s, from, i - from);
                out += "\\x";
                out += HEX[c >> 4];
                out += HEX[c & 15];
                from = i + 1;
            } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
                // C1 controls (U+0080..U+009F) as \u00NN.
                out.append(s, from, i - from);
                const auto low = static_cast<unsigned char>(s[i + 1]);
                out += "\\u00";
                out += HEX[low >> 4];
                out += HEX[low & 15];
                from = i + 2;
                // The continuation byte is consumed too, so the loop skips it.
                ++i;
            }
            // Other bytes, including multi-byte UTF-8 sequences, stay in the pending run.
            continue;
        }
        out.append(s, from, i - from);
        out += rep;
        from = i + 1;
    }
    // Flushes the tail after the last escape, or the whole text when nothing needed escaping.
    out.append(s, from, std::string_view::npos);
}

std::string html_escape(std::string_view s) {
    std::string out;
    // Escapes only lengthen the text, so the input size is a lower bound.
    out.reserve(s.size());
    append_html_escaped(out, s);
    return out;
}

}  // namespace orvenlix
