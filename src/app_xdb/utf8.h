// UTF-8 primitives shared by every unit (this unit depends on nothing, so the others can
// use it): the well-formedness of one sequence (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing past U+10FFFF) and decoding it.
// Header-only pure functions; any thread; nothing throws.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvenlix::utf8 {

inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Length (1..4) of the well-formed sequence at p, of which `avail` bytes are there, or 0
// when the bytes there begin none. Then *bad, when given, receives the length of the
// maximal subpart to replace (at least 1), and *incomplete is set when the sequence was
// well-formed as far as it went but is cut by the end of the data.
inline std::size_t sequence(const unsigned char* p, std::size_t avail, std::size_t* bad = nullptr,
                            bool* incomplete = nullptr) noexcept {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b == 0xE0) {
        need = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        need = 3;
    } else if (b == 0xED) {
        need = 3, hi = 0x9F;
    } else if (b == 0xF0) {
        need = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
        need = 4;
    } else if (b == 0xF4) {
        need = 4, hi = 0x8F;
    } else {
        if (bad) *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (k >= avail) {
            if (incomplete) *incomplete = true;
            if (bad) *bad = k;
            return 0;
        }
        const unsigned char c = p[k];
        if (!(k == 1 ? (c >= lo && c <= hi) : is_continuation(c))) {
            if (bad) *bad = k;
            return 0;
        }
    }
    return need;
}

// Decodes the sequence at s[i]: its length and code point, or length 0 when ill-formed.
inline std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t len = sequence(p, s.size() - i);
    switch (len) {
    case 1: cp = p[0]; break;
    case 2: cp = (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu); break;
    case 3: cp = (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu); break;
    case 4:
        cp = (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) | (char32_t{p[2] & 0x3Fu} << 6) |
             (p[3] & 0x3Fu);
        break;
    default: break;
    }
    return len;
}

}  // namespace orvenlix::utf8
