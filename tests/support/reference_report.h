// A reference report for small logs, to check the analysis against: written plainly from
// the rules of the report, one step at a time, with ordinary containers and none of the
// engine's tables, tallies or report stages. It labels records with the rule functions
// (method, target, scope, verdict, the crawler a User-Agent names), which have tests of
// their own.
// Limits: the text must be valid UTF-8 (decode it first) and its times' digits ASCII.
// Test code only; header-only; any thread; nothing throws beyond allocation.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_cc/report/analysis_report.h"
#include "app_cc/rules/crawlers.h"
#include "app_cc/rules/rules.h"
#include "app_geo/geo_types.h"

namespace orvenlix::testing {

namespace reference {

// The code point at s[i] of valid UTF-8 text, and its length in bytes.
inline std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

inline bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline std::string trimmed(std::string_view s) {
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // (offset, length) of the code points
    for (std::size_t i = 0; i < s.size();) {
        auto [c, n] = code_point(s, i);
        kept.emplace_back(is_space(c) ? std::string_view::npos : i, n);
        i += n;
    }
    std::size_t first = 0, last = kept.size();
    while (first < last && kept[first].first == std::string_view::npos) ++first;
    while (last > first && kept[last - 1].first == std::string_view::npos) --last;
    if (first == last) return {};
    return std::string(s.substr(kept[first].first, kept[last - 1].first + kept[last - 1].second - kept[first].first));
}

// The first `n` code points of s.
inline std::string first_code_points(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) i += code_point(s, i).second;
    return std::string(s.substr(0, i));
}

inline bool digit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The leftmost "(\d{1,2}):\d{2}" of the time, clamped to 23; -1 without one.
inline int hour_of(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!digit(t, i)) continue;
        if (digit(t, i + 1) && i + 2 < t.size() && t[i + 2] == ':' && digit(t, i + 3) && digit(t, i + 4))
            return std::min(23, (t[i] - '0') * 10 + (t[i + 1] - '0'));
        if (i + 1 < t.size() && t[i + 1] == ':' && digit(t, i + 2) && digit(t, i + 3)) return t[i] - '0';
    }
    return -1;
}

// The first path segment of a URL, without its "/" (empty for none).
inline std::string segment_of(std::string_view url) {
    url = url.substr(0, url.find('?'));
    std::size_t i = 0;
    while (i < url.size() && url[i] == '/') ++i;
    const std::size_t end = url.find('/', i);
    return std::string(url.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

// The four numbers of a strict dotted-decimal IPv4 text, or none.
inline bool dotted_v4(const std::string& ip, std::array<std::string, 4>& parts) {
    std::size_t k = 0;
    std::string cur;
    for (std::size_t i = 0; i <= ip.size(); ++i) {
        if (i == ip.size() || ip[i] == '.') {
            if (k == 4 || cur.empty() || cur.size() > 3 || (cur.size() > 1 && cur[0] == '0') || std::stoi(cur) > 255)
                return false;
            parts[k++] = cur;
            cur.clear();
        } else if (ip[i] >= '0' && ip[i] <= '9') {
            cur += ip[i];
        } else {
            return false;
        }
    }
    return k == 4;
}

inline CountMap most_common(const CountMap& m) {
    std::vector<CountMap::Entry> e = m.entries();
    std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    CountMap out;
    for (const auto& [k, n] : e) out.add(k, n);
    return out;
}

struct Record {
    std::array<std::string, 7> col;  // time, action, type, ip, reason, url, ua
    int hour = -1;
    std::string seg;
    Method method{};
    std::string tool;
    Target target{};
    Verdict verdict{};
    bool nat = false;
    const std::string& ip() const { return col[3]; }
};

}  // namespace reference

// The report of a log text (valid UTF-8, ASCII digits in its times). `places` stands for a
// locator's answers (null: no locator, every source unknown).
inline AnalysisReport reference_report(std::string_view text, const GeoMap* places = nullptr) {
    using namespace reference;
    const std::string unknown = "未知";

    // Lines end at LF, CR LF or CR; blank ones give no record.
    std::vector<Record> recs;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (trimmed(line).empty()) continue;
        Record r;
        std::size_t from = 0;
        for (std::size_t c = 0; c < 7 && from != std::string_view::npos; ++c) {
            const std::size_t tab = line.find('\t', from);
            r.col[c] = trimmed(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
            from = tab == std::string_view::npos ? tab : tab + 1;
        }
        r.hour = hour_of(r.col[0]);
        r.seg = segment_of(r.col[5]);
        recs.push_back(std::move(r));
    }

    // Records per IP, in first-seen order, and each IP's place and scope.
    std::map<std::string, std::int64_t> ip_count;
    std::map<std::string, std::vector<const Record*>> of_ip;  // each IP's records in order
    std::vector<std::string> ips;
    for (const Record& r : recs) {
        if (r.ip().empty()) continue;
        if (ip_count[r.ip()]++ == 0) ips.push_back(r.ip());
        of_ip[r.ip()].push_back(&r);
    }
    const GeoInfo nowhere;
    auto place_of = [&](const std::string& ip) -> const GeoInfo* {
        if (!places || ip.empty()) return nullptr;
        auto it = places->find(ip);
        return it == places->end() ? nullptr : &it->second;
    };
    auto scope_of = [&](const std::string& ip) {
        const GeoInfo* g = place_of(ip);
        return region_scope_id(g ? g : places && !ip.empty() ? &nowhere : nullptr);
    };
    auto text_of = [&](const std::string& ip, const std::string GeoInfo::*field) {
        const GeoInfo* g = place_of(ip);
        return !g || (g->*field).empty() ? unknown : g->*field;
    };

    // Labels.
    for (Record& r : recs) {
        auto [method, tool] = method_of(r.col[2], r.col[4]);
        r.method = method;
        r.tool = std::string(tool);
        r.target = target_of_url(r.col[5], r.seg);
        const std::int64_t n = r.ip().empty() ? 0 : ip_count[r.ip()];
        const JudgementId j =
            judge_class(rule_class(r.col[2], r.col[4]), scope_of(r.ip()), text_of(r.ip(), &GeoInfo::isp), n);
        r.verdict = j.verdict;
        r.nat = j.nat_risk;
    }

    AnalysisReport out;
    out.total = static_cast<std::int64_t>(recs.size());
    out.unique_ips = static_cast<std::int64_t>(ips.size());
    std::set<std::string> dates;
    CountMap segs, net16, net24;
    std::map<std::string, std::size_t> type_at;
    for (const Record& r : recs) {
        auto or_question = [](const std::string& s) { return s.empty() ? std::string("?") : s; };
        out.by_action.add(or_question(r.col[1]));
        out.by_type.add(or_question(r.col[2]));
        out.by_reason.add(or_question(r.col[4]));
        out.by_method.add(r.method);
        out.by_target.add(r.target);
        segs.add("/" + r.seg);
        out.by_scope.add(scope_of(r.ip()));
        out.by_country.add(text_of(r.ip(), &GeoInfo::country));
        out.by_province.add(text_of(r.ip(), &GeoInfo::province));
        out.by_city.add(text_of(r.ip(), &GeoInfo::city));
        out.by_isp.add(text_of(r.ip(), &GeoInfo::isp));
        out.by_verdict.add(r.verdict);
        if (r.hour >= 0) ++out.by_hour[static_cast<std::size_t>(r.hour)];
        out.by_tool.add(r.tool);
        std::array<std::string, 4> p;
        if (dotted_v4(r.ip(), p)) {
            net16.add(p[0] + "." + p[1] + ".0.0/16");
            net24.add(p[0] + "." + p[1] + "." + p[2] + ".0/24");
        }
        if (!r.col[0].empty()) dates.insert(first_code_points(r.col[0], 10));
        auto [t, fresh] = type_at.try_emplace(r.col[2], out.type_reason.size());
        if (fresh) out.type_reason.emplace_back(r.col[2], CountMap());
        out.type_reason[t->second].second.add(r.col[4]);
        if (r.col[2] == "challenge") {
            const std::string count = challenge_count(r.col[4]);
            if (!count.empty()) out.flood_counts.push_back(count);
        }
    }
    out.by_path_seg = most_common(segs);
    out.net16 = most_common(net16);
    out.net24 = most_common(net24);
    if (!dates.empty()) {
        out.date_min = *dates.begin();
        out.date_max = *dates.rbegin();
    }

    // The per-IP table in most-common order (ties: first seen first).
    std::stable_sort(ips.begin(), ips.end(),
                     [&](const std::string& a, const std::string& b) { return ip_count[a] > ip_count[b]; });
    for (const std::string& ip : ips) {
        IpSummary s;
        s.count = ip_count[ip];
        s.scope = scope_of(ip);
        const GeoInfo* g = place_of(ip);
        s.set_place(g ? std::make_shared<const GeoInfo>(*g) : nullptr);
        const std::vector<const Record*>& mine = of_ip[ip];
        s.set_sample(first_code_points(mine.front()->col[5], 200), mine.front()->col[4]);
        bool confirmed = false, review = false;
        for (const Record* r : mine) {
            confirmed |= r->verdict == Verdict::confirmed;
            review |= r->verdict == Verdict::review;
            s.nat_risk |= r->nat;
            s.types.add(r->col[2]);
            s.methods.add(r->method);
            s.targets.add(r->target);
            // The crawler its User-Agents name: the first in the table's order when several.
            const Crawler c = crawler_in_ua(r->col[6]);
            if (c != Crawler::none && (s.crawler == Crawler::none || c < s.crawler)) s.crawler = c;
        }
        s.verdict = confirmed ? Verdict::confirmed : review ? Verdict::review : Verdict::suspicious;
        if (s.verdict == Verdict::review) out.review_ips.push_back(ip);
        if (s.nat_risk) out.nat_risk_ips.push_back(ip);
        out.ip_stats.emplace_back(ip, std::move(s));
    }
    return out;
}

}  // namespace orvenlix::testing
