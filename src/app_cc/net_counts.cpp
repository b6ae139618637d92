/*
 * Counts records per IPv4 /16 and /24 network and turns the counts into named lists, busiest
 * first. Each level keeps a vector of (key, count) pairs in first-seen order plus a U32Index from
 * key to position; finish sorts the pairs and writes each network's text.
 */
#include "net_counts.h"

#include <algorithm>
#include <cstring>

namespace orvenlix {

namespace {

// Appends the decimal digits of v (0..255) and `after`.
char* put_byte(char* p, std::uint32_t v, char after) noexcept {
    // Leading zeros are left out: 7 writes "7", 45 writes "45", 200 writes "200".
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    *p++ = after;
    return p;
}

}  // namespace

void NetCounts::bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n) {
    bool fresh = false;
    const auto next = static_cast<std::uint32_t>(counts.size());
    // A new key is given the next free position, counts.size(), and its pair is appended at
    // exactly that position right after.
    const std::uint32_t at = index.find_or_add(key, [&] { return next; }, fresh);
    if (fresh) counts.emplace_back(key, 0);
    counts[at].second += n;
}

void NetCounts::add(std::uint32_t net24, std::int64_t records) {
    // The /16 key is the /24 key without its last byte.
    bump(n16_, i16_, net24 >> 8, records);
    bump(n24_, i24_, net24, records);
}

void NetCounts::finish(CountMap& net16, CountMap& net24) {
    auto by_count = [](const auto& x, const auto& y) { return x.second > y.second; };
    // Stable, so networks with equal counts keep their first-seen order.
    std::stable_sort(n16_.begin(), n16_.end(), by_count);
    std::stable_sort(n24_.begin(), n24_.end(), by_count);
    char buf[32];
    std::vector<CountMap::Entry> e16, e24;
    e16.reserve(n16_.size());
    e24.reserve(n24_.size());
    for (auto& [k, c] : n16_) {  // "a.b.0.0/16"
        char* p = put_byte(put_byte(buf, k >> 8, '.'), k & 0xFF, '.');
        std::memcpy(p, "0.0/16", 6);
        e16.emplace_back(std::string(buf, static_cast<std::size_t>(p + 6 - buf)), c);
    }
    for (auto& [k, c] : n24_) {  // "a.b.c.0/24"
        char* p = put_byte(put_byte(put_byte(buf, k >> 16, '.'), (k >> 8) & 0xFF, '.'), k & 0xFF, '.');
        std::memcpy(p, "0/24", 4);
        e24.emplace_back(std::string(buf, static_cast<std::size_t>(p + 4 - buf)), c);
    }
    net16 = CountMap::from_distinct(std::move(e16));
    net24 = CountMap::from_distinct(std::move(e24));
}

}  // namespace orvenlix
