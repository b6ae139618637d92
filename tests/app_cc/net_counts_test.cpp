#include "app_cc/engine/net_counts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app_cc/input/record_view.h"

namespace orvenlix {
namespace {

// The maps equal those of the networks' texts added source by source and put in
// most-common order (equal counts in first-seen order), for a table of add sequences:
// none, one, many sources of few networks (ties everywhere), a network again after many
// others, counts past 32 and at and past 40 bits; with and without compact() between the last add and finish.
TEST(NetCounts, MapsEqualTheTextsCountedInMostCommonOrder) {
    struct Add {
        std::uint32_t net24;
        std::int64_t records;
    };
    std::vector<std::vector<Add>> cases = {
        {},
        {{0x010203, 1}},
        {{0x010203, 1}, {0x010204, 1}, {0x010203, 1}, {0x020000, 2}, {0xFFFFFF, 3}, {0x000000, 3}},
        {{0x0A0000, 1LL << 33}, {0x0A0001, (1LL << 33) + 1}, {0x0B0000, 1}},
        // counts at and past 40 bits: the /16 past it, its /24s not
        {{0x0C0000, (1LL << 39)}, {0x0C0001, (1LL << 39) - 1}, {0x0D0000, (1LL << 40) - 1}, {0x0C0002, 1}},
        {{0xFFFFFF, 1LL << 45}, {0x000000, 1LL << 45}, {0x000001, 3}},
    };
    std::mt19937 rng(11);
    for (int n : {100, 20000}) {  // (few distinct /16 or /24: many equal counts)
        std::vector<Add> adds;
        for (int i = 0; i < n; ++i) {
            const auto net16 = static_cast<std::uint32_t>(rng() % 40);
            const auto last = static_cast<std::uint32_t>(rng() % (n / 50));
            adds.push_back({net16 << 8 | last, static_cast<std::int64_t>(rng() % 3 + 1)});
        }
        cases.push_back(adds);
    }
    for (bool compact : {false, true})
        for (const auto& adds : cases) {
            NetCounts nets;
            CountMap want16, want24;
            for (const Add& a : adds) {
                nets.add(a.net24, a.records);
                want16.add(v4_text(a.net24 >> 8 << 16) + "/16", a.records);
                want24.add(v4_text(a.net24 << 8) + "/24", a.records);
            }
            if (compact) nets.compact();
            CountMap got16, got24;
            nets.finish(got16, got24);
            SCOPED_TRACE(testing::Message() << adds.size() << " adds, compact " << compact);
            EXPECT_EQ(got16, want16.sorted_most_common());
            EXPECT_EQ(got24, want24.sorted_most_common());
        }
}

}  // namespace
}  // namespace orvenlix
