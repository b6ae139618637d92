// The report's network maps: IPv4 sources counted into their /16 and /24 networks, each
// weighted by its record count, in first-seen order, then given out in most-common order
// ("a.b.0.0/16", "a.b.c.0/24"). Once counted, a network takes 8 bytes (its number and
// count in one word, where the count fits in 40 bits); the texts are made only by finish.
// One thread per instance. Allocation failures only.
#pragma once

#include <cstdint>
#include <vector>

#include "app_cc/engine/count_map.h"
#include "app_cc/engine/key_index.h"

namespace orvenlix {

class NetCounts {
public:
    // `net24` is the address's first three bytes (the address shifted right by 8).
    void add(std::uint32_t net24, std::int64_t records);
    // Asks the processor to fetch what an add of `net24` will look at (a hint only: a
    // caller adding millions of scattered networks calls it some adds ahead).
    void prefetch(std::uint32_t net24) const noexcept { i24_.prefetch(net24); }
    // Once every source is added: puts the counts in most-common order in their compact
    // form and frees the lookup tables. No add may follow.
    void compact();
    // The two maps in most-common order (equal counts in first-seen order).
    // Leaves this instance empty.
    void finish(CountMap& net16, CountMap& net24);

private:
    struct Net {
        std::uint32_t key;    // the network's number
        std::uint32_t first;  // its place in first-seen order
        std::int64_t count;
    };
    using Counts = std::vector<Net>;  // first-seen order until compact
    // One map's counts: packed (count << 24 | number) in most-common order once compacted,
    // else (or when a count needs more than 40 bits) in `wide`.
    struct Map {
        Counts wide;
        std::vector<std::uint64_t> packed;
        void compact();
        // Its entries in most-common order, the numbers shifted left by `shift` and
        // written with `suffix`; leaves the map empty.
        std::vector<CountMap::Entry> take_entries(int shift, const char* suffix);
    };
    static void bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n);
    Map n16_, n24_;
    U32Index i16_, i24_;  // network number -> place in n16_ / n24_
    bool compacted_ = false;
};

}  // namespace orvenlix
