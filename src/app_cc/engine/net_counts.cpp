#include "app_cc/engine/net_counts.h"

#include <algorithm>

#include "app_cc/input/record_view.h"

namespace orvenlix {

void NetCounts::bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n) {
    bool fresh = false;
    const auto next = static_cast<std::uint32_t>(counts.size());
    const std::uint32_t at = index.find_or_add(
        key, [&] { return next; }, fresh);
    if (fresh) counts.emplace_back(key, 0);
    counts[at].second += n;
}

void NetCounts::add(std::uint32_t net24, std::int64_t records) {
    bump(n16_, i16_, net24 >> 8, records);
    bump(n24_, i24_, net24, records);
}

void NetCounts::finish(CountMap& net16, CountMap& net24) {
    auto by_count = [](const auto& x, const auto& y) { return x.second > y.second; };
    std::stable_sort(n16_.begin(), n16_.end(), by_count);
    std::stable_sort(n24_.begin(), n24_.end(), by_count);
    std::vector<CountMap::Entry> e16, e24;
    e16.reserve(n16_.size());
    e24.reserve(n24_.size());
    for (auto& [k, c] : n16_) e16.emplace_back(v4_text(k << 16) + "/16", c);  // "a.b.0.0/16"
    for (auto& [k, c] : n24_) e24.emplace_back(v4_text(k << 8) + "/24", c);   // "a.b.c.0/24"
    net16 = CountMap::from_distinct(std::move(e16));
    net24 = CountMap::from_distinct(std::move(e24));
}

}  // namespace orvenlix
