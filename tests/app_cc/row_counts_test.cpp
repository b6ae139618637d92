// A row's counts, kept in place for one entry and on the heap past that, read as the
// CountMap and EnumCounts they stand for, through every change of their form and every
// copy and move.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app_cc/report/row_counts.h"

namespace orvenlix {
namespace {

template <class Counts>
auto entries_of(const Counts& c) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& [k, n] : c) out.emplace_back(std::string(key_text(k)), n);
    return out;
}

// Checks `row` against `want` by every reader, then the same of its copies and moves.
template <class Row, class Want, class Keys>
void expect_same(const Row& row, const Want& want, const Keys& keys, const std::string& what) {
    auto check = [&](const Row& r, const char* how) {
        EXPECT_EQ(entries_of(r), entries_of(want)) << what << " " << how;
        EXPECT_EQ(r.size(), want.size()) << what << " " << how;
        EXPECT_EQ(r.empty(), want.empty()) << what << " " << how;
        for (const auto& k : keys) {
            EXPECT_EQ(r.get(k), want.get(k)) << what << " " << how;
            EXPECT_EQ(r.contains(k), want.contains(k)) << what << " " << how;
        }
    };
    check(row, "as made");
    Row copy(row);
    check(copy, "copied");
    EXPECT_TRUE(copy == row) << what;
    Row moved(std::move(copy));
    check(moved, "moved");
    EXPECT_TRUE(copy.empty()) << what << ": a moved-from row is empty";
    Row assigned;
    assigned.add(keys[0], 99);  // (an assignment replaces what was there, on the heap or not)
    assigned = row;
    check(assigned, "copy-assigned");
    Row taken;
    for (const auto& k : keys) taken.add(k, 5);
    taken = std::move(assigned);
    check(taken, "move-assigned");
}

TEST(RowTypes, ReadAsTheCountMapTheyStandFor) {
    const std::string long15(15, 'x'), long16(16, 'y');
    const std::vector<std::string> keys = {"ua", "iplist", "challenge", "", long15, long16, "z"};
    // Each case: the adds in order (key index, count).
    const std::vector<std::pair<std::string, std::vector<std::pair<int, std::int64_t>>>> cases = {
        {"none", {}},
        {"one type", {{0, 3}}},
        {"one type twice", {{1, 2}, {1, 5}}},
        {"an empty type", {{3, 1}, {3, 1}}},
        {"the longest kept in place", {{4, 7}}},
        {"one too long to keep in place", {{5, 7}, {5, 1}}},
        {"a second type", {{0, 1}, {2, 4}, {0, 2}}},
        {"a long one second", {{0, 1}, {5, 1}}},
        {"a count of 0", {{0, 0}}},
        {"a count past 32 bits", {{2, std::int64_t{1} << 40}, {2, 1}}},
    };
    for (const auto& [what, adds] : cases) {
        RowTypes row;
        CountMap want;
        for (auto [k, n] : adds) {
            row.add(keys[k], n);
            want.add(keys[k], n);
        }
        expect_same(row, want, keys, what);
        expect_same(RowTypes::from_map(want), want, keys, what + " (from a map)");
    }
    // Many types, past the map's lookup index, in random order.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        RowTypes row;
        CountMap want;
        std::vector<std::string> many;
        for (int i = 0; i < 30; ++i) many.push_back("t" + std::to_string(i));
        for (int i = 0; i < 60; ++i) {
            const std::string& k = many[rng() % many.size()];
            row.add(k, 1);
            want.add(k, 1);
        }
        row.compact();
        expect_same(row, want, many, "round " + std::to_string(round));
    }
}

TEST(RowEnums, ReadAsTheEnumCountsTheyStandFor) {
    const std::vector<Method> keys = {Method::blacklist, Method::ua_tool, Method::challenge, Method::none};
    const std::vector<std::pair<std::string, std::vector<std::pair<int, std::int64_t>>>> cases = {
        {"none", {}},
        {"one method", {{0, 3}}},
        {"one method twice", {{1, 2}, {1, 5}}},
        {"the unset value", {{3, 1}}},
        {"a second method", {{0, 1}, {2, 4}, {0, 2}}},
        {"every method", {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"a count of 0", {{2, 0}}},
        {"a count past 32 bits", {{2, std::int64_t{1} << 40}, {0, 1}}},
    };
    for (const auto& [what, adds] : cases) {
        RowEnums<Method> row;
        EnumCounts<Method> want;
        for (auto [k, n] : adds) {
            row.add(keys[k], n);
            want.add(keys[k], n);
        }
        expect_same(row, want, keys, what);
    }
}

}  // namespace
}  // namespace orvenlix
