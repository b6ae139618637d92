// Strict dotted-decimal IPv4 parsing shared by the address parser and the searcher's
// fast IPv4 path. Internal to the xdb reader; pure, any thread, nothrow.
#pragma once

#include <cstdint>

namespace orvenlix::xdb::detail {

// Four numbers 0..255 of ASCII digits over [p, end), no leading zeros but a lone 0, into
// out[0..3]. after_prefix(out) runs once the first two numbers are known (the searcher
// prefetches the vector index entry they select there).
template <class AfterPrefix>
inline bool parse_dotted(const char* p, const char* end, std::uint8_t* out, AfterPrefix&& after_prefix) noexcept {
    auto digit = [&](const char* q) { return q != end && static_cast<unsigned>(*q - '0') <= 9; };
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        if (part == 2) after_prefix(out);
        if (!digit(p)) return false;
        unsigned value = static_cast<unsigned>(*p++ - '0');
        if (digit(p)) {
            if (value == 0) return false;  // a leading zero
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (digit(p)) {
                value = value * 10 + static_cast<unsigned>(*p++ - '0');
                if (digit(p) || value > 255) return false;
            }
        }
        out[part] = static_cast<std::uint8_t>(value);
    }
    return p == end;
}

inline bool parse_dotted(const char* p, const char* end, std::uint8_t* out) noexcept {
    return parse_dotted(p, end, out, [](const std::uint8_t*) {});
}

}  // namespace orvenlix::xdb::detail
