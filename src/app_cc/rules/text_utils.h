// Unicode text helpers of the analysis core over UTF-8: decoding with replacement,
// white space, trimming, code-point cuts, decimal digits and full case mapping. (JSON
// strings: json_string.h.)
// Pure functions; any thread (the case mapping keeps an ICU case map per thread). Throws:
// to_lower_full and to_upper_full std::runtime_error when ICU's case mapping fails; the
// others nothing beyond allocation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvenlix {

// Decodes bytes as UTF-8 onto `out`, replacing each maximal ill-formed subsequence by one
// U+FFFD. With final == false an incomplete sequence at the end is left unconsumed;
// returns the number of bytes consumed.
std::size_t decode_utf8_append(std::string& out, std::string_view bytes, bool final);
std::string decode_utf8(std::string_view bytes);
// The length of the longest prefix of `bytes` made of whole well-formed sequences: where
// decoding would first replace something or would wait for more bytes (bytes.size() when
// the whole is valid UTF-8).
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// Reads the code point at s[i] of valid UTF-8 and advances i (an invalid byte reads as
// U+FFFD and advances one byte).
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;

// The white space of the log format (Unicode White_Space; U+FEFF is not).
bool is_white_space(char32_t c) noexcept;
namespace detail {
std::string_view trim_edges(std::string_view s) noexcept;
}
// The text without white space at either end. Most fields start and end with a printable
// ASCII character, which is no white space: those return at once.
inline std::string_view trim(std::string_view s) noexcept {
    auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    if (s.empty() || (printable(s.front()) && printable(s.back()))) return s;
    return detail::trim_edges(s);
}
bool is_blank(std::string_view s) noexcept;
// Whether every byte is below 0x80.
bool is_ascii(std::string_view s) noexcept;

// The first n code points of s (all of it when shorter).
std::string_view cut_code_points(std::string_view s, std::size_t n) noexcept;

// Decimal value of a Unicode decimal digit (general category Nd), or -1.
int digit_value(char32_t c) noexcept;

// Full Unicode case mapping (root locale); ASCII texts take a fast path. Texts of any
// length: those over 256 MiB are mapped in pieces, cut before a digit, white space or URL
// punctuation where one is near (where no case rule looks across), else at a code point.
std::string to_lower_full(std::string_view s);
std::string to_upper_full(std::string_view s);
// Whether lower-casing (to_lower_full) turns a character of `s` that is not ASCII into
// ASCII bytes: only U+0130 (İ, to "i" and a combining dot) and U+212A (KELVIN SIGN, to "k")
// do. Where none is there, the runs of ASCII bytes in to_lower_full(s) are those of `s`
// lower-cased byte by byte, so an ASCII word is found in either alike.
bool lowers_into_ascii(std::string_view s) noexcept;

void append_utf8(std::string& out, char32_t c);

}  // namespace orvenlix
