#include "net_counts.h"

#include <algorithm>
#include <cstdio>

namespace orvenlix {

void NetCounts::bump(Counts& counts, std::unordered_map<std::uint32_t, std::uint32_t>& index, std::uint32_t key,
                     std::int64_t n) {
    auto at = index.try_emplace(key, static_cast<std::uint32_t>(counts.size()));
    if (at.second) counts.emplace_back(key, 0);
    counts[at.first->second].second += n;
}

void NetCounts::add(std::uint32_t net24, std::int64_t records) {
    bump(n16_, i16_, net24 >> 8, records);
    bump(n24_, i24_, net24, records);
}

void NetCounts::finish(CountMap& net16, CountMap& net24) {
    auto by_count = [](const auto& x, const auto& y) { return x.second > y.second; };
    std::stable_sort(n16_.begin(), n16_.end(), by_count);
    std::stable_sort(n24_.begin(), n24_.end(), by_count);
    char buf[32];
    std::vector<CountMap::Entry> e16, e24;
    e16.reserve(n16_.size());
    e24.reserve(n24_.size());
    for (auto& [k, c] : n16_) {
        std::snprintf(buf, sizeof buf, "%u.%u.0.0/16", k >> 8, k & 0xFF);
        e16.emplace_back(buf, c);
    }
    for (auto& [k, c] : n24_) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.0/24", k >> 16, (k >> 8) & 0xFF, k & 0xFF);
        e24.emplace_back(buf, c);
    }
    net16 = CountMap::from_distinct(std::move(e16));
    net24 = CountMap::from_distinct(std::move(e24));
}

}  // namespace orvenlix
