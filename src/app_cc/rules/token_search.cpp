#include "app_cc/rules/token_search.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "app_cc/rules/rules.h"

#if defined(__x86_64__) || defined(__i386__)
#define ORVENLIX_TOKEN_SSSE3 1
#include <tmmintrin.h>
#endif

namespace orvenlix {

namespace {

inline char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// For each byte, the set of sensitive tokens whose byte n it is in either case (bit i:
// token i; the tokens are lower-case).
constexpr std::array<std::uint32_t, 256> nth_byte_tokens(std::size_t n) {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t i = 0; i < SENSITIVE_TOKENS.size(); ++i) {
        const auto b = static_cast<unsigned char>(SENSITIVE_TOKENS[i][n]);
        t[b] |= 1u << i;
        if (b >= 'a' && b <= 'z') t[b - 32] |= 1u << i;
    }
    return t;
}
constexpr bool tokens_fit() {
    for (std::string_view t : SENSITIVE_TOKENS) {
        if (t.size() < 3) return false;
        for (char c : t)
            if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return SENSITIVE_TOKENS.size() <= 32;
}
static_assert(tokens_fit(), "the token sets below need at most 32 lower-case ASCII tokens of three bytes or more");
constexpr std::array<std::uint32_t, 256> BYTE0_TOKENS = nth_byte_tokens(0);
constexpr std::array<std::uint32_t, 256> BYTE1_TOKENS = nth_byte_tokens(1);
constexpr std::array<std::uint32_t, 256> BYTE2_TOKENS = nth_byte_tokens(2);

// Whether a sensitive token whose first three bytes `text` has at i (the candidates in
// `set`) goes on there.
bool token_at(std::string_view text, std::size_t i, std::uint32_t set) noexcept {
    while (set) {
        const std::string_view tok = SENSITIVE_TOKENS[static_cast<std::size_t>(__builtin_ctz(set))];
        set &= set - 1;
        if (tok.size() > text.size() - i) continue;
        std::size_t k = 3;
        while (k < tok.size() && ascii_lower(text[i + k]) == tok[k]) ++k;
        if (k == tok.size()) return true;
    }
    return false;
}

// Whether a token starts at one of the positions from..n-3 of `text`. The first three
// bytes narrow the candidates before any comparison; the loop takes no branch until they
// leave one (a branch on each byte's own table mispredicts on text of ordinary words).
bool token_from(std::string_view text, std::size_t from) noexcept {
    const std::size_t n = text.size();
    if (n < 3 || from + 2 >= n) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t first_two = BYTE0_TOKENS[p[from]] & BYTE1_TOKENS[p[from + 1]];  // at i
    for (std::size_t i = from; i + 2 < n; ++i) {
        const std::uint32_t set = first_two & BYTE2_TOKENS[p[i + 2]];
        first_two = BYTE0_TOKENS[p[i + 1]] & BYTE1_TOKENS[p[i + 2]];
        if (__builtin_expect(set != 0, 0) && token_at(text, i, set)) return true;
    }
    return false;
}

#ifdef ORVENLIX_TOKEN_SSSE3
// The filter of the 16-positions step: the tokens fall into 8 groups (token i in group
// i % 8); for each of a token's first three bytes, two tables of 16 give the groups that
// have a token with that low (high) half-byte there. A position whose three bytes leave a
// group in common is checked exactly; the others are passed over 16 at a time.
struct NibbleTables {
    std::array<std::array<std::uint8_t, 16>, 3> low{}, high{};
};
constexpr NibbleTables nibble_tables() {
    NibbleTables t;
    for (std::size_t i = 0; i < SENSITIVE_TOKENS.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            const auto b = static_cast<unsigned char>(SENSITIVE_TOKENS[i][k]);
            t.low[k][b & 0xF] |= static_cast<std::uint8_t>(1u << (i % 8));
            t.high[k][b >> 4] |= static_cast<std::uint8_t>(1u << (i % 8));
        }
    return t;
}
constexpr NibbleTables NIBBLES = nibble_tables();

__attribute__((target("ssse3"))) inline __m128i lower_ascii(__m128i c) noexcept {
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), c));
    return _mm_or_si128(c, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// The groups that may have a token at each of the 16 positions whose byte k is in `c`.
__attribute__((target("ssse3"))) inline __m128i groups_at(__m128i c, std::size_t k) noexcept {
    const __m128i nib = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NIBBLES.low[k].data()));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NIBBLES.high[k].data()));
    return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(c, nib)),
                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(c, 4), nib)));
}

// Whether a token starts at one of the 16 positions of `text` from i, their bytes read at
// q (the text itself, or its last bytes padded with zeros, which are in no token, so that
// no candidate runs past the end).
__attribute__((target("ssse3"))) bool token_in_step(std::string_view text, std::size_t i, const char* q) noexcept {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    const __m128i c0 = lower_ascii(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    const __m128i c1 = lower_ascii(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)));
    const __m128i c2 = lower_ascii(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2)));
    const __m128i groups = _mm_and_si128(_mm_and_si128(groups_at(c0, 0), groups_at(c1, 1)), groups_at(c2, 2));
    auto maybe = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(groups, _mm_setzero_si128()))) ^ 0xFFFFu;
    for (; maybe; maybe &= maybe - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(maybe));
        assert(at + 2 < text.size());
        const std::uint32_t set = BYTE0_TOKENS[u[at]] & BYTE1_TOKENS[u[at + 1]] & BYTE2_TOKENS[u[at + 2]];
        if (set && token_at(text, at, set)) return true;
    }
    return false;
}
#endif

}  // namespace

namespace detail {

bool has_sensitive_token_bytewise(std::string_view text) noexcept { return token_from(text, 0); }

bool cpu_has_ssse3() noexcept {
#ifdef ORVENLIX_TOKEN_SSSE3
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

#ifdef ORVENLIX_TOKEN_SSSE3
__attribute__((target("ssse3"))) bool has_sensitive_token_ssse3(std::string_view text) noexcept {
    const std::size_t n = text.size();
    const char* p = text.data();
    std::size_t i = 0;
    for (; i + 18 <= n; i += 16)  // (the 16 positions' three bytes are all in the text)
        if (token_in_step(text, i, p + i)) return true;
    if (i + 2 >= n) return false;
    // The last positions: a step that ends at the text's end where it is long enough (the
    // positions it takes again held no token), else its bytes padded with zeros.
    if (n >= 18) return token_in_step(text, n - 18, p + n - 18);
    char pad[32] = {};  // (at most 17 bytes are left)
    std::memcpy(pad, p + i, n - i);
    return token_in_step(text, i, pad);
}
#else
bool has_sensitive_token_ssse3(std::string_view text) noexcept { return has_sensitive_token_bytewise(text); }
#endif

}  // namespace detail

bool has_sensitive_token(std::string_view text) noexcept {
    return detail::cpu_has_ssse3() ? detail::has_sensitive_token_ssse3(text)
                                   : detail::has_sensitive_token_bytewise(text);
}

}  // namespace orvenlix
