#include "app_cc/engine/net_counts.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "app_cc/input/record_view.h"

namespace orvenlix {

void NetCounts::bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n) {
    bool fresh = false;
    const auto next = static_cast<std::uint32_t>(counts.size());
    const std::uint32_t at = index.find_or_add(
        key, [&] { return next; }, fresh);
    if (fresh) counts.push_back(Net{key, next, 0});
    counts[at].count += n;
}

// Most-common order, equal counts in first-seen order (in place: a table of millions of
// networks needs no second one to be sorted).
void NetCounts::sort_most_common(Counts& counts) {
    std::sort(counts.begin(), counts.end(),
              [](const Net& x, const Net& y) { return x.count != y.count ? x.count > y.count : x.first < y.first; });
}

void NetCounts::add(std::uint32_t net24, std::int64_t records) {
    assert(!compacted_);
    bump(n16_, i16_, net24 >> 8, records);
    bump(n24_, i24_, net24, records);
}

void NetCounts::compact() noexcept {
    i16_ = {};
    i24_ = {};
    compacted_ = true;
    try {
        n16_.shrink_to_fit();  // (they stay while the report's biggest parts are made)
        n24_.shrink_to_fit();
    } catch (const std::bad_alloc&) {  // (then they keep their room)
    }
}

void NetCounts::finish(CountMap& net16, CountMap& net24) {
    compact();
    sort_most_common(n16_);
    sort_most_common(n24_);
    std::vector<CountMap::Entry> e16, e24;
    e16.reserve(n16_.size());
    e24.reserve(n24_.size());
    for (const Net& n : n16_) e16.emplace_back(v4_text(n.key << 16) + "/16", n.count);  // "a.b.0.0/16"
    for (const Net& n : n24_) e24.emplace_back(v4_text(n.key << 8) + "/24", n.count);   // "a.b.c.0/24"
    Counts().swap(n16_);
    Counts().swap(n24_);
    net16 = CountMap::from_distinct(std::move(e16));
    net24 = CountMap::from_distinct(std::move(e24));
}

}  // namespace orvenlix
