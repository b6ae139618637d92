// Cutting a job into parts over threads: every item is done once, in ranges that cover the
// job, and a part's failure reaches the caller after every part has finished.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app_cc/engine/work_parts.h"

namespace orvenlix {
namespace {

// Each case is (parts, n). The cases cover an empty job with one or several parts, more parts than
// items, equal counts, and zero parts.
TEST(WorkParts, EveryItemOnceInRangesThatCoverTheJob) {
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 0}, {3, 0}, {1, 5}, {3, 10},
                                                         {4, 3}, {7, 7}, {2, 1}, {0, 4}};
    for (auto [parts, n] : cases) {
        std::vector<int> done(n, 0);
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::mutex m;
        // Parts run on several threads, so the shared ranges vector is filled under the mutex. The
        // done counters are written without a lock, so the test relies on the ranges not
        // overlapping.
        run_in_parts(parts, n, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) ++done[i];
            std::lock_guard lock(m);
            ranges.emplace_back(from, to);
        });
        // A count of 0 means an item was skipped, and 2 means two ranges overlapped.
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(done[i], 1) << parts << " parts of " << n << ", item " << i;
        // Expected part count: for 4 parts of 3 items, min gives 3. For 0 parts of 4 items, max
        // lifts 0 to 1. For 3 parts of 0 items, min gives 0 and max lifts it to 1.
        const std::size_t want = std::max<std::size_t>(1, std::min(parts, n));
        EXPECT_EQ(ranges.size(), want) << parts << " parts of " << n;
        for (auto [from, to] : ranges) {
            // Only an empty job may produce an empty range, namely the single part it still gets.
            if (n > 0) {
                EXPECT_GT(to, from) << "an empty part of " << n;
            } else {
                EXPECT_EQ(to, from);
            }
        }
    }
}

TEST(WorkParts, AFailingPartIsRethrownOnceAllHaveFinished) {
    // Nine items over three parts give ranges starting at 0, 3 and 6, so from / 3 is the part's
    // index. Both the first and the last part are tried as the failing one.
    for (std::size_t failing : {0u, 2u}) {
        std::atomic<int> finished{0};
        EXPECT_THROW(run_in_parts(3, 9,
                                  [&](std::size_t from, std::size_t) {
                                      if (from / 3 == failing) throw std::runtime_error("part");
                                      ++finished;
                                  }),
                     std::runtime_error);
        // The count is checked after the exception reaches the caller, so 2 shows that both other
        // parts ran to completion first.
        EXPECT_EQ(finished.load(), 2) << "failing part " << failing;
    }
}

TEST(WorkParts, ChunksMadeSideBySideAreEmittedInOrderOnTheCallingThread) {
    // (threads, items, chunk): fewer items than a chunk, whole and partial last chunks,
    // more chunks than threads, one thread, 0 as one thread or one item a chunk
    const std::tuple<unsigned, std::size_t, std::size_t> cases[] = {{2, 0, 4},  {2, 3, 4},  {2, 8, 4}, {2, 9, 4},
                                                                    {3, 50, 4}, {1, 10, 3}, {0, 5, 2}, {4, 7, 0}};
    // The expected text is each index followed by a comma, for example "0,1,2," for three items.
    for (auto [threads, n, chunk] : cases) {
        std::string want;
        for (std::size_t i = 0; i < n; ++i) want += std::to_string(i) + ",";
        std::string got;
        std::size_t emits = 0;
        const auto caller = std::this_thread::get_id();
        make_in_chunks(
            threads, n, chunk,
            [&](std::size_t from, std::size_t to, std::string& out) {
                // Each chunk must start from an empty buffer, or text from an earlier chunk would
                // be emitted twice.
                EXPECT_TRUE(out.empty());
                // A chunk size of 0 is held to one item per chunk.
                EXPECT_LE(to - from, std::max<std::size_t>(chunk, 1));
                for (std::size_t i = from; i < to; ++i) out += std::to_string(i) + ",";
            },
            [&](const std::string& text) {
                // Emitting must happen on the thread that called make_in_chunks, even though
                // chunks are made on other threads.
                EXPECT_EQ(std::this_thread::get_id(), caller);
                got += text;
                ++emits;
            });
        EXPECT_EQ(got, want) << threads << " threads, " << n << " items, chunks of " << chunk;
        const std::size_t c = std::max<std::size_t>(chunk, 1);
        // The emit count is the number of chunks, rounded up. For 9 items in chunks of 4 that is
        // (9 + 3) / 4 = 3, and for 7 items with chunk 0 it is 7.
        EXPECT_EQ(emits, (n + c - 1) / c) << threads << " threads, " << n << " items, chunks of " << chunk;
    }
}

TEST(WorkParts, AChunkThatFailsStopsTheTextAfterTheChunksBeforeIt) {
    // With a chunk of one item, from is also the chunk's index.
    for (std::size_t failing : {0u, 5u, 9u}) {
        std::string got;
        EXPECT_THROW(make_in_chunks(
                         2, 10, 1,
                         [&](std::size_t from, std::size_t, std::string& out) {
                             if (from == failing) throw std::runtime_error("chunk");
                             out = std::to_string(from);
                         },
                         [&](const std::string& text) { got += text; }),
                     std::runtime_error);
        // (the chunks of the failing one's round may be made, none after it is emitted)
        std::string before;
        for (std::size_t i = 0; i < failing; ++i) before += std::to_string(i);
        // got must be a prefix of the text of the chunks before the failing one. For failing chunk
        // 5 that text is "01234", so got may be anything from "" to "01234".
        EXPECT_EQ(got.substr(0, std::min(got.size(), before.size())), before.substr(0, got.size()));
        EXPECT_LE(got.size(), before.size()) << "failing chunk " << failing;
    }
}

}  // namespace
}  // namespace orvenlix
