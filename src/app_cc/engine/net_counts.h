// The report's network maps: IPv4 sources counted into their /16 and /24 networks, each
// weighted by its record count, in first-seen order, then given out in most-common order
// ("a.b.0.0/16", "a.b.c.0/24"). The counts take 16 bytes a network; the texts are made only
// by finish. One thread per instance. Allocation failures only.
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
    // Frees the lookup tables once every source is added: the counts stay for finish, and
    // no add may follow.
    void compact() noexcept;
    // The two maps in most-common order (equal counts in first-seen order).
    // Leaves this instance empty.
    void finish(CountMap& net16, CountMap& net24);

private:
    struct Net {
        std::uint32_t key;    // the network's number
        std::uint32_t first;  // its place in first-seen order
        std::int64_t count;
    };
    using Counts = std::vector<Net>;  // first-seen order until finish
    static void bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n);
    static void sort_most_common(Counts& counts);
    Counts n16_, n24_;
    U32Index i16_, i24_;  // network number -> place in n16_ / n24_
    bool compacted_ = false;
};

}  // namespace orvenlix
