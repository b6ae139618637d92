/*
 * Turns an AnalysisReport into the series and rows the charts and tables draw. Bar series are
 * capped at 12 items and coloured by rank. Pie slices follow a fixed order and colour table, and
 * the hour series has all 24 hours. The path table keeps the top 40 rows with shares. Review and
 * type/reason rows are indices back into ip_stats and type_reason rather than copies. Province and
 * country bars are summed again from ip_stats by scope, while ISP bars come straight from by_isp.
 */
#include "app_cc/report/report_view_model.h"

#include <algorithm>

#include "app_cc/report/report_texts.h"

namespace orvenlix {

namespace {

constexpr std::size_t TOP_BARS = 12;
constexpr std::size_t PATH_ROWS = 40;

// The first `limit` entries, in rank colours.
Series ranked(const std::vector<CountMap::Entry>& entries, std::size_t limit) {
    Series out;
    // Colours cycle by rank: the item at index 7 takes CHART_COLORS[1].
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
        out.push_back({entries[i].first, entries[i].second, CHART_COLORS[i % CHART_COLORS.size()]});
    return out;
}

// Each source's count summed by one field over the sources whose scope passes, then the
// top 12.
template <typename InScope, typename Field>
Series summed(const AnalysisReport& r, InScope in_scope, Field field) {
    CountMap sums;
    // Sources that pass in_scope add their whole count under the field's text. Two mainland
    // sources of 5 and 3 in the same province give that province 8.
    for (const auto& [ip, s] : r.ip_stats)
        if (in_scope(s.scope)) sums.add(field(s), s.count);
    return ranked(sums.most_common(), TOP_BARS);
}

// The slices of a pie: the values of `order` that have records, each in its colour.
template <VocabularyEnum E, std::size_t N, std::size_t M>
Series slices(const EnumCounts<E>& counts, const std::array<E, N>& order, const std::array<const char*, M>& colors) {
    Series out;
    for (const E v : order)
        if (const std::int64_t n = counts.get(v); n > 0)
            out.push_back({std::string(display_text(v)), n, colors[static_cast<std::size_t>(v)]});
    return out;
}

}  // namespace

Series scope_series(const AnalysisReport& r) { return slices(r.by_scope, PIE_SCOPES, SCOPE_COLOR); }

Series province_series(const AnalysisReport& r) {
    return summed(
        r, [](Scope s) { return s == Scope::mainland || s == Scope::greater_cn; },
        [](const IpSummary& s) { return s.province(); });
}

Series country_series(const AnalysisReport& r) {
    return summed(
        r, [](Scope s) { return s == Scope::foreign; }, [](const IpSummary& s) { return s.country(); });
}

Series isp_series(const AnalysisReport& r) { return ranked(r.by_isp.most_common(), TOP_BARS); }

Series method_series(const AnalysisReport& r) {
    Series out;
    // Methods are listed in most-common order, not capped at TOP_BARS.
    const auto methods = r.by_method.most_common();
    for (std::size_t i = 0; i < methods.size(); ++i)
        out.push_back(
            {std::string(display_text(methods[i].first)), methods[i].second, CHART_COLORS[i % CHART_COLORS.size()]});
    return out;
}

Series hour_series(const AnalysisReport& r) {
    Series out;
    // All 24 hours appear, empty ones with 0, so each bar keeps its clock position.
    for (int h = 0; h < 24; ++h)
        out.push_back({hour_label(h), r.by_hour[static_cast<std::size_t>(h)],
                       CHART_COLORS[std::size_t(h) % CHART_COLORS.size()]});
    return out;
}

Series verdict_series(const AnalysisReport& r) { return slices(r.by_verdict, PIE_VERDICTS, VERDICT_COLOR); }

std::vector<ShareRow> path_rows_of(const AnalysisReport& r) {
    std::int64_t base = 0;
    // The share base is the sum over all path segments, not only the 40 rows shown, so the shown
    // shares can add up to less than 100%. A zero sum is taken as 1.
    for (const auto& [seg, n] : r.by_path_seg) base += n;
    if (base == 0) base = 1;
    std::vector<ShareRow> rows;
    const auto& e = r.by_path_seg.entries();
    for (std::size_t i = 0; i < e.size() && i < PATH_ROWS; ++i)
        rows.push_back({e[i].first, e[i].second, percent_text(e[i].second, base)});
    return rows;
}

std::vector<ReviewRow> review_rows(const AnalysisReport& r) {
    std::vector<ReviewRow> rows;
    // A source both under review and at NAT risk gives two rows, the review row first. Each row
    // holds the source's index into ip_stats and whether it is the NAT row.
    for (std::uint32_t i = 0; i < r.ip_stats.size(); ++i) {
        const IpSummary& s = r.ip_stats[i].second;
        if (s.verdict == Verdict::review) rows.push_back({i, false});
        if (s.nat_risk) rows.push_back({i, true});
    }
    return rows;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> type_reason_rows(const AnalysisReport& r) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    for (std::uint32_t t = 0; t < r.type_reason.size(); ++t) {
        const auto& reasons = r.type_reason[t].second.entries();
        std::vector<std::uint32_t> order(reasons.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // Within each type, reasons go from most counted to least. stable_sort keeps the map's
        // order for equal counts. Rows are (type index, reason index) pairs.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return reasons[a].second > reasons[b].second; });
        for (const std::uint32_t i : order) rows.emplace_back(t, i);
    }
    return rows;
}

bool has_crawlers(const AnalysisReport& r) {
    return std::any_of(r.ip_stats.begin(), r.ip_stats.end(),
                       [](const auto& e) { return e.second.crawler != Crawler::none; });
}

std::string methods_text(const IpSummary& s) {
    std::string joined;
    // Method names are joined by ';' in the row's order, with no trailing separator.
    for (const auto& [m, n] : s.methods) {
        if (!joined.empty()) joined += ';';
        joined += display_text(m);
    }
    return joined;
}

std::string place_text(const IpSummary& s) {
    // Province and city are joined by '/', so a source whose places were not looked up (empty
    // texts) shows just "/".
    std::string out(s.province());
    return out.append("/").append(s.city());
}

}  // namespace orvenlix
