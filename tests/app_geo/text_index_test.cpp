#include "app_geo/text_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

namespace orvenlix {
namespace {

// Sorted lists (repeats side by side, the table built at the first lookup) and unsorted ones
// (the table built at once) give the same distinct texts in first-position order, the same
// positions and the same lookups as a plain map.
TEST(TextIndex, DistinctTextsPositionsAndLookupsAgreeWithAMap) {
    std::mt19937 rng(3);
    std::vector<std::string> unsorted;
    for (int i = 0; i < 3000; ++i)
        unsorted.push_back("10.0." + std::to_string(rng() % 40) + "." + std::to_string(rng() % 50));
    unsorted.push_back("");
    std::vector<std::string> sorted = unsorted;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> empty;
    for (const std::vector<std::string>* list :
         std::initializer_list<const std::vector<std::string>*>{&unsorted, &sorted, &empty}) {
        const std::vector<std::string>& texts = *list;
        const TextIndex index(texts);
        std::map<std::string, std::uint32_t> first;
        std::vector<std::string_view> want_views;
        for (const std::string& t : texts)
            if (first.emplace(t, static_cast<std::uint32_t>(want_views.size())).second) want_views.push_back(t);
        ASSERT_EQ(index.views(), want_views);
        for (std::size_t k = 0; k < texts.size(); ++k) ASSERT_EQ(index.position(k), first.at(texts[k]));
        for (const auto& [text, k] : first) EXPECT_EQ(index.find(text), k);
        EXPECT_EQ(index.find("10.0.99.99"), TextIndex::NONE);
    }
}

// The first lookups of a sorted list's index may come from several threads at once.
TEST(TextIndex, FirstLookupsFromTwoThreads) {
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) texts.push_back(std::to_string(100000 + i));
    const TextIndex index(texts);
    std::uint32_t found[2] = {};
    std::thread other([&] { found[1] = index.find("100123"); });
    found[0] = index.find("119999");
    other.join();
    EXPECT_EQ(found[0], 19999u);
    EXPECT_EQ(found[1], 123u);
}

}  // namespace
}  // namespace orvenlix
