#include "app_cc/engine/text_order.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace orvenlix {

namespace {

// Bytes [from, from + 8) of `text` as a big-endian number, missing bytes as zero: numbers
// compare as the bytes do, and a shorter text sorts before its extensions (a tie with
// one that continues with zero bytes is left to the whole-text comparison).
std::uint64_t prefix_number(const std::string& text, std::size_t from) noexcept {
    unsigned char bytes[8] = {};
    if (from < text.size()) std::memcpy(bytes, text.data() + from, std::min<std::size_t>(8, text.size() - from));
    std::uint64_t v = 0;
    for (const unsigned char b : bytes) v = v << 8 | b;
    return v;
}

struct Keyed {
    std::uint64_t high, low;
    std::uint32_t position;
};

}  // namespace

std::vector<std::uint32_t> text_order(const std::vector<std::string>& texts) {
    assert(texts.size() <= UINT32_MAX);
    std::vector<Keyed> keyed(texts.size());
    for (std::uint32_t i = 0; i < keyed.size(); ++i)
        keyed[i] = {prefix_number(texts[i], 0), prefix_number(texts[i], 8), i};
    std::sort(keyed.begin(), keyed.end(), [&texts](const Keyed& a, const Keyed& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        const int c = texts[a.position].compare(texts[b.position]);
        return c != 0 ? c < 0 : a.position < b.position;
    });
    std::vector<std::uint32_t> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].position;
    return order;
}

}  // namespace orvenlix
