/*
 * Turns raw log bytes into well-formed UTF-8 and supplies the text operations the rules build on.
 * Decoding, the prefix check and next_code_point share one scan: skip_ascii8 jumps over ASCII
 * words, next_invalid stops at the first sequence utf8::sequence rejects, and the decoder copies
 * the runs of valid bytes between replacements. Trimming decodes code points from both ends with
 * next_code_point and prev_start. Case mapping uses a per-thread ICU root case map, with an ASCII
 * fast path and, above a size limit, pieces cut where no case rule looks across.
 */
#include "app_cc/rules/text_utils.h"
#include "app_cc/rules/text_utils_internal.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app_xdb/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace orvenlix {

namespace {

// U+FFFD in UTF-8, appended once for each maximal ill-formed subsequence.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

inline bool cont(unsigned char b) noexcept { return utf8::is_continuation(b); }

// The well-formed sequence at p (utf8.h): its length, or 0 with *bad and *incomplete set.
inline std::size_t check_seq(const unsigned char* p, std::size_t avail, std::size_t* bad, bool* incomplete) noexcept {
    return utf8::sequence(p, avail, bad, incomplete);
}

// The ASCII fast path: from i, skips whole blocks of eight ASCII bytes.
std::size_t skip_ascii8(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
    // Every byte of HIGH is 0x80, so a word ANDed with it is nonzero exactly when one of its bytes
    // is 0x80 or above; memcpy reads unaligned words without aliasing trouble.
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    // Stops at the block holding the first high byte, not at the byte itself, so the result is at
    // or before the first byte of 0x80 or above, never past it.
    while (i + 32 <= n) {  // (four words a step: logs are mostly ASCII)
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) & HIGH) break;
        i += 32;
    }
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & HIGH) break;
        i += 8;
    }
    return i;
}

// From i, the offset of the next ill-formed sequence, or n when there is none; *bad and
// *incomplete then describe it as check_seq does.
std::size_t next_invalid(const unsigned char* p, std::size_t i, std::size_t n, std::size_t* bad,
                         bool* incomplete) noexcept {
    while (i < n) {
        i = skip_ascii8(p, i, n);
        if (i >= n) break;
        // Leftover ASCII bytes (a short tail, or those before the high byte in the block that
        // broke the loop) are passed one at a time.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        *bad = 0;
        *incomplete = false;
        const std::size_t len = check_seq(p + i, n - i, bad, incomplete);
        if (!len) return i;
        i += len;
    }
    return n;
}

}  // namespace

std::size_t decode_utf8_append(std::string& out, std::string_view bytes, bool final) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending run of valid bytes
    while (true) {
        std::size_t bad = 0;
        bool incomplete = false;
        i = next_invalid(p, i, n, &bad, &incomplete);
        if (i >= n) break;
        // The valid run is flushed before the replacement so that output keeps input order.
        out.append(bytes.data() + run, i - run);
        // The valid bytes up to i are already appended, so returning i reports exactly the bytes
        // consumed; the caller passes the tail again with more bytes.
        if (incomplete && !final) return i;
        out.append(REPLACEMENT, 3);
        // Skipping all bad bytes and restarting the run there makes one U+FFFD stand for the whole
        // ill-formed subsequence.
        i += bad;
        run = i;
    }
    out.append(bytes.data() + run, n - run);
    return n;
}

// The out-parameters are discarded: only the offset of the first ill-formed or incomplete sequence
// matters, or the size when there is none.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
    std::size_t bad = 0;
    bool incomplete = false;
    return next_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), 0, bytes.size(), &bad, &incomplete);
}

std::string decode_utf8(std::string_view bytes) {
    std::string out;
    // Valid input copies byte for byte; each replacement can grow the text, since one ill-formed
    // byte becomes three.
    out.reserve(bytes.size());
    decode_utf8_append(out, bytes, true);
    return out;
}

char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    // Precondition: i < s.size(); p[i] is read without a check.
    unsigned char b = p[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    std::size_t bad = 0;
    bool incomplete = false;
    std::size_t len = check_seq(p + i, s.size() - i, &bad, &incomplete);
    if (!len) {
        // Advances by the length of the ill-formed subsequence, at least one byte, so repeated
        // calls step over it as decode_utf8 does.
        i += bad ? bad : 1;
        return 0xFFFD;
    }
    char32_t c;
    // The lead byte keeps 5, 4 or 3 payload bits and each continuation byte adds 6: C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    if (len == 2)
        c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
    else if (len == 3)
        c = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    else
        c = ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
    i += len;
    return c;
}

bool is_white_space(char32_t c) noexcept {
    // ASCII white space is TAB through CR, 0x1C through 0x1F, and the space.
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Start of the code point that ends just before position `end` (end > 0).
inline std::size_t prev_start(std::string_view s, std::size_t end) noexcept {
    // A code point has at most three continuation bytes, so the walk back stops at end - 4; a
    // stray continuation byte can leave j on one, which the caller's decode check rejects.
    std::size_t j = end - 1;
    std::size_t lim = end >= 4 ? end - 4 : 0;
    while (j > lim && cont(static_cast<unsigned char>(s[j]))) --j;
    return j;
}
}  // namespace

std::string_view detail::trim_edges(std::string_view s) noexcept {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        unsigned char c = static_cast<unsigned char>(s[b]);
        if (c < 0x80) {
            if (!is_white_space(c)) break;
            ++b;
            continue;
        }
        std::size_t j = b;
        // A whole code point is decoded; an ill-formed byte reads as U+FFFD, which is not white
        // space, so trimming stops there.
        char32_t cp = next_code_point(s.substr(0, e), j);
        if (!is_white_space(cp)) break;
        b = j;
    }
    while (e > b) {
        unsigned char c = static_cast<unsigned char>(s[e - 1]);
        if (c < 0x80) {
            if (!is_white_space(c)) break;
            --e;
            continue;
        }
        // st < b would reach into bytes already trimmed from the left.
        std::size_t st = prev_start(s, e);
        if (st < b) break;
        std::size_t j = st;
        char32_t cp = next_code_point(s.substr(0, e), j);
        // j != e rejects a start whose decoding does not end exactly at e, so only a well-formed
        // white-space code point is removed.
        if (j != e || !is_white_space(cp)) break;
        e = st;
    }
    return s.substr(b, e - b);
}

bool is_blank(std::string_view s) noexcept { return trim(s).empty(); }

std::string_view cut_code_points(std::string_view s, std::size_t n) noexcept {
    if (s.size() <= n) return s;
    std::size_t i = 0, k = 0;
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == n) return s.substr(0, n);
    k = i;
    // Counts on from the ASCII prefix: for "ab中c" with n = 3, i = 2 and k = 2, then 中 moves i to 5
    // and k to 3, giving "ab中".
    while (i < s.size() && k < n) {
        if (static_cast<unsigned char>(s[i]) < 0x80)
            ++i;
        else
            next_code_point(s, i);
        ++k;
    }
    return s.substr(0, i);
}

int digit_value(char32_t c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    // Other ASCII characters are never digits; above ASCII, ICU's category Nd decides, so U+FF13
    // gives 3.
    if (c < 0x80) return -1;
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

// The byte count follows the thresholds 0x80, 0x800 and 0x10000: U+4E2D becomes E4 B8 AD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_ascii(std::string_view s) noexcept {
    std::size_t i = 0;
    std::uint64_t any = 0;  // (a word at a time)
    // All words are ORed together and tested once at the end, with no branch per byte.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        any |= w;
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

namespace {

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The root locale's case map of the calling thread (opened once per thread: opening one
// costs more than mapping a short text).
const UCaseMap* root_case_map() {
    struct Owner {
        UCaseMap* map = nullptr;
        // Closes the thread's map when the thread ends.
        ~Owner() {
            if (map) ucasemap_close(map);
        }
    };
    thread_local Owner owner;
    // A failed open throws and leaves map null, so a later call on that thread tries again.
    if (!owner.map) {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* map = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) {
            if (map) ucasemap_close(map);
            throw std::runtime_error("ICU case map unavailable");
        }
        owner.map = map;
    }
    return owner.map;
}

std::string map_case(std::string_view s, CaseFn fn) {
    const UCaseMap* cm = root_case_map();
    UErrorCode status = U_ZERO_ERROR;
    std::string out(s.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t n =
            fn(cm, out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()), &status);
        // On overflow ICU returns the length it needs, so the second attempt's buffer fits.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error("ICU case mapping failed");
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    // Reached only when the second, resized attempt still fails.
    throw std::runtime_error("ICU case mapping failed");
}

// Where to cut a long text for case mapping: before an ASCII byte that no case rule looks
// across (digits, white space and the URL punctuation below), else before any ASCII byte,
// else at the start of a code point; searched backwards from `at`.
std::size_t piece_end(std::string_view s, std::size_t at) noexcept {
    // Only the upper half, from at down to at/2, is searched for a good cut; with at = 100 that is
    // bytes 100 to 51. A cut at i ends the piece before s[i].
    const std::size_t floor = at / 2;
    for (std::size_t i = at; i > floor; --i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || c == '/' || c == ' ' || c == '?' || c == '&' || c == '=' || c == '-' ||
            c == '_' || c == ',' || c == '\t')
            return i;
    }
    for (std::size_t i = at; i > floor; --i)
        if (static_cast<unsigned char>(s[i]) < 0x80) return i;
    std::size_t i = at;
    while (i > 0 && cont(static_cast<unsigned char>(s[i]))) --i;
    return i > 0 ? i : at;
}

// map_case over pieces of at most `piece` bytes (ICU takes lengths as int32).
std::string map_case_pieces(std::string_view s, CaseFn fn, std::size_t piece) {
    if (s.size() <= piece) return map_case(s, fn);
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        // Every piece but the last ends at piece_end, whose result is never zero, so the loop
        // always advances.
        const std::size_t n = s.size() <= piece ? s.size() : piece_end(s, piece);
        out += map_case(s.substr(0, n), fn);
        s.remove_prefix(n);
    }
    return out;
}

// Pieces far below ICU's int32 limit, with room for the mapping to grow the text.
constexpr std::size_t CASE_PIECE = std::size_t{1} << 28;

}  // namespace

std::string detail::to_lower_full_in_pieces(std::string_view s, std::size_t piece) {
    return map_case_pieces(s, ucasemap_utf8ToLower, piece);
}

std::string to_lower_full(std::string_view s) {
    // For ASCII text, full mapping only changes A–Z, so byte arithmetic gives the same result.
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    return map_case_pieces(s, ucasemap_utf8ToLower, CASE_PIECE);
}

bool lowers_into_ascii(std::string_view s) noexcept {
    // These are the UTF-8 encodings of U+0130 and U+212A.
    return s.find("\xC4\xB0") != std::string_view::npos || s.find("\xE2\x84\xAA") != std::string_view::npos;
}

std::string to_upper_full(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    return map_case_pieces(s, ucasemap_utf8ToUpper, CASE_PIECE);
}

}  // namespace orvenlix
