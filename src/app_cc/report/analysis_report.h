// The statistics report of one analysis run: 25 keys in a fixed order, plus the two keys
// (`_errors`, `_source`) that the desktop worker adds. Scopes, methods, targets and verdicts
// are the vocabulary's enumerations (vocabulary.h); the outputs make their texts.
// Plain values; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_cc/engine/count_map.h"
#include "app_cc/rules/crawlers.h"
#include "app_cc/engine/enum_counts.h"
#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

// One entry of ip_stats: the 13 fields of the exports' columns (written in the order
// count, scope, country, province, city, isp, verdict, nat_risk, types, methods, targets,
// sample_url, sample_reason; the small ones stand together here) and what the records'
// User-Agents claim (not exported).
struct IpSummary {
    std::int64_t count = 0;
    Scope scope = Scope::unknown;
    Verdict verdict = Verdict::none;
    bool nat_risk = false;
    Crawler crawler = Crawler::none;  // the crawler the source's UAs name (not exported)
    std::string country;
    std::string province;
    std::string city;
    std::string isp;
    CountMap types;
    EnumCounts<Method> methods;
    EnumCounts<Target> targets;
    std::string sample_url;  // first 200 code points of the first record's url
    std::string sample_reason;
};

struct AnalysisReport {
    std::int64_t total = 0;
    std::int64_t unique_ips = 0;
    std::string date_min;
    std::string date_max;
    CountMap by_action;
    CountMap by_type;
    CountMap by_reason;
    EnumCounts<Method> by_method;
    EnumCounts<Target> by_target;
    CountMap by_path_seg;  // most-common order
    EnumCounts<Scope> by_scope;
    CountMap by_country;
    CountMap by_province;
    CountMap by_city;
    CountMap by_isp;
    EnumCounts<Verdict> by_verdict;
    std::array<std::int64_t, 24> by_hour{};
    CountMap by_tool;
    CountMap net16;                                           // most-common order
    CountMap net24;                                           // most-common order
    std::vector<std::pair<std::string, IpSummary>> ip_stats;  // most-common order of per-IP counts
    std::vector<std::string> review_ips;
    std::vector<std::string> nat_risk_ips;
    std::vector<std::pair<std::string, CountMap>> type_reason;
    // Challenge counts as canonical decimal digits (no leading zeros, "0" for zero), so
    // that counts of any length stay exact. Written to JSON as numbers.
    std::vector<std::string> flood_counts;

    // Added by the desktop worker / console after the run; absent from a bare report.
    std::optional<std::vector<std::int64_t>> errors;  // JSON key "_errors"
    std::optional<std::string> source;                // JSON key "_source"
    // A run over several inputs (a rotated set) writes these instead: "_errors" as texts
    // "PATH:LINE" (line numbers count within each input) and "_source" as the list of
    // the paths in the order read.
    std::optional<std::vector<std::string>> error_places;
    std::optional<std::vector<std::string>> sources;
};

// Compares two canonical decimal texts numerically.
inline bool decimal_less(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The largest entry of flood_counts, "0" when there is none.
inline std::string max_flood_count(const AnalysisReport& r) {
    std::string best = "0";
    for (const auto& c : r.flood_counts)
        if (decimal_less(best, c)) best = c;
    return best;
}

}  // namespace orvenlix
