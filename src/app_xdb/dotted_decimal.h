// Strict dotted-decimal IPv4 parsing: four numbers 0..255 of ASCII digits, no leading zeros
// but a lone 0, nothing before or after. The one parser of the address parser, the
// searcher's fast IPv4 path and the analysis engine's record reader. Pure, any thread,
// nothrow; header-only so that the engine's per-line call is inlined.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvenlix::xdb {

// Whether `s` is a strict dotted IPv4 text; its value (first number in the high byte) in
// `out`. after_prefix(v) runs once the first two numbers are known, with v = (first << 8) |
// second (the searcher prefetches the vector index entry they select there).
template <class AfterPrefix>
inline bool parse_dotted(std::string_view s, std::uint32_t& out, AfterPrefix&& after_prefix) noexcept {
    const std::size_t n = s.size();
    if (n < 7 || n > 15) return false;
    // The text with zeros after it (no digit, no dot), so that the parts are read without a
    // bound check; two overlapping copies of fixed size fill it.
    unsigned char b[24] = {};
    if (n >= 8) {
        std::memcpy(b, s.data(), 8);
        std::memcpy(b + n - 8, s.data() + n - 8, 8);
    } else {
        std::memcpy(b, s.data(), 4);
        std::memcpy(b + 3, s.data() + 3, 4);
    }
    const unsigned char* p = b;
    std::uint32_t v = 0;
    for (int part = 0; part < 4; ++part) {
        if (part == 2) after_prefix(v);
        if (part > 0 && *p++ != '.') return false;
        const unsigned d0 = p[0] - 0x30u, d1 = p[1] - 0x30u, d2 = p[2] - 0x30u;
        unsigned x;
        if (d0 > 9) return false;
        if (d1 > 9) {
            x = d0;
            p += 1;
        } else if (d0 == 0) {
            return false;  // a leading zero
        } else if (d2 > 9) {
            x = d0 * 10 + d1;
            p += 2;
        } else {
            x = d0 * 100 + d1 * 10 + d2;
            if (x > 255) return false;
            p += 3;
        }
        v = (v << 8) | x;
    }
    if (p != b + n) return false;
    out = v;
    return true;
}

inline bool parse_dotted(std::string_view s, std::uint32_t& out) noexcept {
    return parse_dotted(s, out, [](std::uint32_t) {});
}

// The same into four bytes in network order.
inline bool parse_dotted(std::string_view s, std::uint8_t* out) noexcept {
    std::uint32_t v;
    if (!parse_dotted(s, v)) return false;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return true;
}

}  // namespace orvenlix::xdb
