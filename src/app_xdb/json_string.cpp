#include "app_xdb/json_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app_xdb/utf8.h"

namespace orvenlix {

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// Where the literal goes: appended to a string, or stored from a position with room enough.
struct ToString {
    std::string& s;
    void append(const char* p, std::size_t n) { s.append(p, n); }
    void push_back(char c) { s.push_back(c); }
};
struct ToBytes {
    char* at;
    void append(const char* p, std::size_t n) noexcept {
        std::memcpy(at, p, n);
        at += n;
    }
    void push_back(char c) noexcept { *at++ = c; }
};

template <class Out>
void append_u_escape(Out& out, unsigned v) {
    assert(v <= 0xFFFF);
    const char esc[] = {'\\', 'u', HEX[(v >> 12) & 0xF], HEX[(v >> 8) & 0xF], HEX[(v >> 4) & 0xF], HEX[v & 0xF]};
    out.append(esc, sizeof esc);
}

// An ASCII byte that is written as it is.
bool plain_ascii(unsigned char c, JsonNonAscii non_ascii) noexcept {
    return c >= 0x20 && c != '"' && c != '\\' && (c != 0x7F || non_ascii == JsonNonAscii::as_is);
}

template <class Out>
void append_ascii_escape(Out& out, unsigned char c) {
    char short_escape = 0;
    switch (c) {
    case '"': short_escape = '"'; break;
    case '\\': short_escape = '\\'; break;
    case '\n': short_escape = 'n'; break;
    case '\r': short_escape = 'r'; break;
    case '\t': short_escape = 't'; break;
    case '\b': short_escape = 'b'; break;
    case '\f': short_escape = 'f'; break;
    default: append_u_escape(out, c); return;
    }
    out.push_back('\\');
    out.push_back(short_escape);
}

// Whether none of the sizeof(Word) bytes at p needs a look of its own: all ASCII, none
// below U+0020, no quote or backslash, and no DEL unless it is kept as it is. (Each test is
// exact for the word as a whole.)
template <class Word>
bool plain_word(const unsigned char* p, bool keep) noexcept {
    constexpr Word ONES = static_cast<Word>(~Word{0}) / 0xFF, HIGH = ONES * 0x80;
    Word w;
    std::memcpy(&w, p, sizeof w);
    auto has_zero = [](Word x) { return static_cast<Word>((x - ONES) & ~x & HIGH) != 0; };
    if ((w & HIGH) != 0) return false;
    if (static_cast<Word>((w - 0x20 * ONES) & ~w & HIGH) != 0) return false;  // a byte below 0x20
    if (has_zero(w ^ ('"' * ONES)) || has_zero(w ^ ('\\' * ONES))) return false;
    return keep || !has_zero(w ^ (0x7F * ONES));
}

// Which of the 16 bytes at p need a look of their own (bit k for byte k): what plain_word
// asks, byte by byte.
unsigned bytes_needing_a_look(const unsigned char* p, bool keep) noexcept {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i any = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);  // below 0x20
    any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if (!keep) any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(any, v)));  // (v: bytes past ASCII)
#else
    unsigned m = 0;
    for (unsigned k = 0; k < 16; ++k)
        if (p[k] >= 0x80 || !plain_ascii(p[k], keep ? JsonNonAscii::as_is : JsonNonAscii::escaped)) m |= 1u << k;
    return m;
#endif
}

template <class Out>
void append_code_point_escape(Out& out, char32_t cp) {
    if (cp < 0x10000) {
        append_u_escape(out, static_cast<unsigned>(cp));
        return;
    }
    const char32_t v = cp - 0x10000;
    append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
    append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
}

template <class Out>
void write_literal(Out& out, std::string_view text, JsonNonAscii non_ascii) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const bool keep = non_ascii == JsonNonAscii::as_is;
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        // A run that needs no escape (with `keep`, well-formed sequences too) is appended whole.
        const std::size_t from = i;
        while (i < n) {
            // (16 bytes at a time; the last ones of a text of 16 or more in a window that
            // ends with it, its bytes before i passed already; a shorter text by a word
            // and the word that ends it, which overlap)
            if (i + 16 <= n) {
                const unsigned m = bytes_needing_a_look(p + i, keep);
                if (m == 0) {
                    i += 16;
                    continue;
                }
                i += static_cast<std::size_t>(std::countr_zero(m));
            } else if (n >= 16) {
                const unsigned m = bytes_needing_a_look(p + n - 16, keep) >> (i - (n - 16));
                if (m == 0) {
                    i = n;
                    break;
                }
                i += static_cast<std::size_t>(std::countr_zero(m));
            } else if (n - i >= 8) {
                if (plain_word<std::uint64_t>(p + i, keep)) {
                    i = plain_word<std::uint64_t>(p + n - 8, keep) ? n : i + 8;
                    continue;
                }
            } else if (n - i >= 4) {
                if (plain_word<std::uint32_t>(p + i, keep)) {
                    i = plain_word<std::uint32_t>(p + n - 4, keep) ? n : i + 4;
                    continue;
                }
            }
            if (p[i] < 0x80) {
                if (!plain_ascii(p[i], non_ascii)) break;
                ++i;
                continue;
            }
            if (!keep) break;
            const std::size_t len = utf8::sequence(p + i, n - i);
            if (len == 0) break;
            i += len;
        }
        out.append(text.data() + from, i - from);
        if (i == n) break;
        if (p[i] < 0x80) {
            append_ascii_escape(out, p[i++]);
            continue;
        }
        char32_t cp = 0;
        std::size_t len = utf8::decode(text, i, cp);
        if (len == 0) {
            std::size_t bad = 1;
            utf8::sequence(p + i, n - i, &bad);
            assert(bad >= 1);
            cp = 0xFFFD;
            len = bad;
        }
        i += len;
        if (keep) {
            assert(cp == 0xFFFD);  // well-formed sequences went into the run
            out.append(REPLACEMENT, 3);
        } else {
            append_code_point_escape(out, cp);
        }
    }
    out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonNonAscii non_ascii) {
    ToString to{out};
    write_literal(to, text, non_ascii);
}

char* store_json_string(char* out, std::string_view text, JsonNonAscii non_ascii) noexcept {
    ToBytes to{out};
    write_literal(to, text, non_ascii);
    assert(to.at <= out + json_string_room(text.size()));
    return to.at;
}

}  // namespace orvenlix
