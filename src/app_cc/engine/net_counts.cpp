/*
 * Tallies record counts per IPv4 /16 and /24 network and turns them into two text-keyed maps. Each
 * add goes through bump, where a U32Index maps a network number to its position in a first-seen
 * vector of Net. compact then drops both indexes, sorts each vector and packs it. finish writes
 * the texts and empties everything, so the order is add, compact, finish.
 */
#include "app_cc/engine/net_counts.h"

#include <algorithm>
#include <cassert>

#include "app_cc/input/record_view.h"

namespace orvenlix {

// Index ids are positions in `counts`: a new key gets id counts.size() and is appended at that
// position, so `at` always names its Net.
void NetCounts::bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n) {
    bool fresh = false;
    const auto next = static_cast<std::uint32_t>(counts.size());
    const std::uint32_t at = index.find_or_add(
        key, [&] { return next; }, fresh);
    if (fresh) counts.push_back(Net{key, next, 0});
    counts[at].count += n;
}

void NetCounts::add(std::uint32_t net24, std::int64_t records) {
    assert(!compacted_);
    // The /16 number is the /24 number without its last byte: 0x0A0B0C counts under 0x0A0B.
    bump(n16_.wide, i16_, net24 >> 8, records);
    bump(n24_.wide, i24_, net24, records);
}

void NetCounts::Map::compact() {
    // Most-common order, equal counts in first-seen order (in place: a table of millions of
    // networks needs no second one to be sorted).
    std::sort(wide.begin(), wide.end(),
              [](const Net& x, const Net& y) { return x.count != y.count ? x.count > y.count : x.first < y.first; });
    // Numbers stay below 2^24, so a count of up to 40 bits fits above them. If any count is
    // larger, the whole map stays in `wide`, already sorted.
    constexpr std::int64_t MAX_PACKED = (std::int64_t{1} << 40) - 1;
    if (std::any_of(wide.begin(), wide.end(), [](const Net& n) { return n.count > MAX_PACKED; })) return;
    packed.reserve(wide.size());
    for (const Net& n : wide) {
        assert(n.key < (1u << 24) && n.count >= 0);
        // For count 5 and number 0x0A0B0C, this gives 0x50A0B0C.
        packed.push_back(static_cast<std::uint64_t>(n.count) << 24 | n.key);
    }
    Counts().swap(wide);
}

std::vector<CountMap::Entry> NetCounts::Map::take_entries(int shift, const char* suffix) {
    std::vector<CountMap::Entry> out;
    out.reserve(wide.size() + packed.size());
    for (const Net& n : wide) out.emplace_back(v4_text(n.key << shift) + suffix, n.count);
    // After compact only one of `wide` and `packed` holds entries, so the order stays the sorted
    // one. Shifting 0x0A0B left by 16 gives the text 10.11.0.0.
    for (const std::uint64_t p : packed)
        out.emplace_back(v4_text(static_cast<std::uint32_t>(p & 0xFFFFFF) << shift) + suffix,
                         static_cast<std::int64_t>(p >> 24));
    Counts().swap(wide);
    std::vector<std::uint64_t>().swap(packed);
    return out;
}

void NetCounts::compact() {
    if (compacted_) return;
    // The indexes are freed before sorting, so they are not held while the counts are sorted and
    // packed.
    i16_ = {};
    i24_ = {};
    compacted_ = true;
    n16_.compact();
    n24_.compact();
}

void NetCounts::finish(CountMap& net16, CountMap& net24) {
    compact();
    net16 = CountMap::from_distinct(n16_.take_entries(16, "/16"));  // "a.b.0.0/16"
    net24 = CountMap::from_distinct(n24_.take_entries(8, "/24"));   // "a.b.c.0/24"
}

}  // namespace orvenlix
