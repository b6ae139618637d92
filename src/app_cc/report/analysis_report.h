// The statistics report of one analysis run: 25 keys in a fixed order, plus the two keys
// (`_errors`, `_source`) that the desktop worker adds. Scopes, methods, targets and verdicts
// are the vocabulary's enumerations (vocabulary.h); the outputs make their texts.
// Plain values; one thread at a time.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_cc/engine/count_map.h"
#include "app_cc/rules/crawlers.h"
#include "app_cc/engine/enum_counts.h"
#include "app_cc/input/place_text.h"
#include "app_cc/report/row_counts.h"
#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

// One entry of ip_stats: the 13 fields of the exports' columns (written in the order
// count, scope, country, province, city, isp, verdict, nat_risk, types, methods, targets,
// sample_url, sample_reason; the small ones stand together here) and what the records'
// User-Agents claim (not exported). A report may hold millions of them: the place is shared
// with every source of that place, the two sample texts are kept in one string, and a row
// of one type, method and target keeps them in place (row_counts.h).
struct IpSummary {
    std::int64_t count = 0;
    Scope scope = Scope::unknown;
    Verdict verdict = Verdict::none;
    bool nat_risk = false;
    Crawler crawler = Crawler::none;  // the crawler the source's UAs name (not exported)
    // false: places were not looked up (the four texts are empty); else `place` is the
    // source's place, or null when it has none (the texts read "未知").
    bool located = false;
    RowEnums<Method> methods;  // (beside the small fields above: a row packs in 104 bytes)
    RowEnums<Target> targets;
    std::shared_ptr<const GeoInfo> place;
    RowTypes types;

    std::string_view country() const noexcept { return place_text(located, place.get(), &GeoInfo::country); }
    std::string_view province() const noexcept { return place_text(located, place.get(), &GeoInfo::province); }
    std::string_view city() const noexcept { return place_text(located, place.get(), &GeoInfo::city); }
    std::string_view isp() const noexcept { return place_text(located, place.get(), &GeoInfo::isp); }
    // Settles the place (null: none), as located.
    void set_place(std::shared_ptr<const GeoInfo> p) noexcept {
        located = true;
        place = std::move(p);
    }

    // The first record's url (its first 200 code points) and reason.
    std::string_view sample_url() const noexcept { return {sample_.get(), sample_url_len_}; }
    std::string_view sample_reason() const noexcept { return {sample_.get() + sample_url_len_, sample_reason_len_}; }
    // Sets both texts (kept in a string of their own). Throws std::length_error for a text
    // of 4 GiB or more, else allocation failures only.
    void set_sample(std::string_view url, std::string_view reason) {
        auto text = std::make_shared<std::string>();
        text->reserve(url.size() + reason.size());
        text->append(url).append(reason);
        share_sample(std::move(text), 0, url.size(), reason.size());
    }
    // Sets the texts to the url_len bytes at `at` of `texts` and the reason_len bytes after
    // them: the rows of a report share a few such strings, not one allocation each.
    void share_sample(std::shared_ptr<const std::string> texts, std::size_t at, std::size_t url_len,
                      std::size_t reason_len) {
        if (url_len > UINT32_MAX || reason_len > UINT32_MAX) throw std::length_error("sample text too long");
        assert(at + url_len + reason_len <= texts->size());
        sample_url_len_ = static_cast<std::uint32_t>(url_len);
        sample_reason_len_ = static_cast<std::uint32_t>(reason_len);
        const char* start = texts->data() + at;
        sample_ = std::shared_ptr<const char>(std::move(texts), start);
    }

private:
    std::shared_ptr<const char> sample_;  // the url, then the reason (into a shared string)
    std::uint32_t sample_url_len_ = 0, sample_reason_len_ = 0;
};
static_assert(sizeof(IpSummary) <= 104, "a report may hold millions of rows");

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
