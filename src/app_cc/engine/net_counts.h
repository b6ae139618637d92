// The report's network maps: IPv4 sources counted into their /16 and /24 networks, each
// weighted by its record count, in first-seen order, then given out in most-common order
// ("a.b.0.0/16", "a.b.c.0/24"). One thread per instance. Allocation failures only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "app_cc/engine/count_map.h"
#include "app_cc/engine/key_index.h"

namespace orvenlix {

class NetCounts {
public:
    // `net24` is the address's first three bytes (the address shifted right by 8).
    void add(std::uint32_t net24, std::int64_t records);
    // The two maps in most-common order (equal counts in first-seen order).
    void finish(CountMap& net16, CountMap& net24);

private:
    using Counts = std::vector<std::pair<std::uint32_t, std::int64_t>>;  // first-seen order
    static void bump(Counts& counts, U32Index& index, std::uint32_t key, std::int64_t n);
    Counts n16_, n24_;
    U32Index i16_, i24_;  // network number -> place in n16_ / n24_
};

}  // namespace orvenlix
