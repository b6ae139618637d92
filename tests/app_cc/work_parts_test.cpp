// Cutting a job into parts over threads: every item is done once, in ranges that cover the
// job, and a part's failure reaches the caller after every part has finished.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "work_parts.h"

namespace orvenlix {
namespace {

TEST(WorkParts, EveryItemOnceInRangesThatCoverTheJob) {
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 0}, {3, 0}, {1, 5}, {3, 10},
                                                         {4, 3}, {7, 7}, {2, 1}, {0, 4}};
    for (auto [parts, n] : cases) {
        std::vector<int> done(n, 0);
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::mutex m;
        run_in_parts(parts, n, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) ++done[i];
            std::lock_guard lock(m);
            ranges.emplace_back(from, to);
        });
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(done[i], 1) << parts << " parts of " << n << ", item " << i;
        const std::size_t want = std::max<std::size_t>(1, std::min(parts, n));
        EXPECT_EQ(ranges.size(), want) << parts << " parts of " << n;
        for (auto [from, to] : ranges) {
            if (n > 0) {
                EXPECT_GT(to, from) << "an empty part of " << n;
            } else {
                EXPECT_EQ(to, from);
            }
        }
    }
}

TEST(WorkParts, AFailingPartIsRethrownOnceAllHaveFinished) {
    for (std::size_t failing : {0u, 2u}) {
        std::atomic<int> finished{0};
        EXPECT_THROW(run_in_parts(3, 9,
                                  [&](std::size_t from, std::size_t) {
                                      if (from / 3 == failing) throw std::runtime_error("part");
                                      ++finished;
                                  }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), 2) << "failing part " << failing;
    }
}

}  // namespace
}  // namespace orvenlix
