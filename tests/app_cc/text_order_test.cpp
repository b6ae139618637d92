#include "app_cc/engine/text_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace orvenlix {
namespace {

// The order agrees with a stable sort by std::string's < over texts that tie in their first
// 8 or 16 bytes, differ only past them, hold zero bytes and high bytes, repeat, and are
// empty; and over random addresses as text.
TEST(TextOrder, AgreesWithAStableSortOfTheTexts) {
    std::vector<std::string> texts = {"",
                                      std::string(1, '\0'),
                                      std::string("a\0", 2),
                                      "a",
                                      "ab",
                                      "123.45.6.7",
                                      "123.45.6.70",
                                      "123.45.6.7",
                                      "123.45.60.7",
                                      "2001:db8::1",
                                      "2001:db8::10",
                                      "2001:db8:0:0:0:0:0:1",
                                      "abcdefgh",
                                      "abcdefgh" + std::string(1, '\0'),
                                      "abcdefghijklmnop",
                                      "abcdefghijklmnopq",
                                      "abcdefghijklmnopq",
                                      "abcdefghijklmnoq",
                                      "\xff",
                                      "\x7f",
                                      "\x80x"};
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        std::uint32_t v = rng();
        if (i % 3 == 0) v &= 0xFFFF00FFu;  // many sharing their first numbers
        texts.push_back(std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
                        std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255));
        std::string noise(rng() % 24, '\0');
        for (char& c : noise) c = "ab\0\xff:."[rng() % 6];
        texts.push_back(noise);
    }
    std::vector<std::uint32_t> want(texts.size());
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
    EXPECT_EQ(text_order(texts), want);
    EXPECT_TRUE(text_order({}).empty());
}

}  // namespace
}  // namespace orvenlix
