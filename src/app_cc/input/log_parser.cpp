#include "app_cc/input/log_parser.h"
#include "app_cc/input/log_parser_internal.h"

#include <sys/mman.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app_cc/report/analysis.h"
#include "app_cc/input/input_source.h"
#include "app_cc/input/field_scanner.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc/engine/two_way.h"

namespace orvenlix {

std::array<std::string_view, 7> _split_row(std::string_view line) noexcept {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::array<std::string_view, 7> f{};
    std::size_t k = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    while (k < 7) {
        const void* t = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
        if (!t) {
            f[k++] = std::string_view(p, static_cast<std::size_t>(end - p));
            break;
        }
        const char* tp = static_cast<const char*>(t);
        f[k++] = std::string_view(p, static_cast<std::size_t>(tp - p));
        p = tp + 1;
    }
    return f;
}

namespace {

// Hour search over a sequence of digit values (-1: not a digit, -2: the colon).
template <class Get>
int hour_in(std::size_t n, Get get) noexcept {
    for (std::size_t p = 0; p < n; ++p) {
        int d0 = get(p);
        if (d0 < 0) continue;
        // Two digits, then ":" and two digits.
        if (p + 4 < n) {
            int d1 = get(p + 1);
            if (d1 >= 0 && get(p + 2) == -2 && get(p + 3) >= 0 && get(p + 4) >= 0) {
                int v = d0 * 10 + d1;
                return v > 23 ? 23 : v;
            }
        }
        // One digit, then ":" and two digits.
        if (p + 3 < n && get(p + 1) == -2 && get(p + 2) >= 0 && get(p + 3) >= 0) return d0;
    }
    return -1;
}

}  // namespace

int _extract_hour(std::string_view ts) noexcept {
    bool ascii = true;
    for (char c : ts)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        // The leftmost match belongs to the first colon with a digit before it and two
        // after it: a match that starts earlier would need an earlier such colon.
        auto digit = [&](std::size_t i) { return ts[i] >= '0' && ts[i] <= '9'; };
        const std::size_t n = ts.size();
        for (std::size_t c = 1; c + 2 < n; ++c) {
            const void* at = std::memchr(ts.data() + c, ':', n - 2 - c);
            if (!at) break;
            c = static_cast<std::size_t>(static_cast<const char*>(at) - ts.data());
            if (!digit(c - 1) || !digit(c + 1) || !digit(c + 2)) continue;
            const int last = ts[c - 1] - '0';
            if (c < 2 || !digit(c - 2)) return last;
            const int v = (ts[c - 2] - '0') * 10 + last;
            return v > 23 ? 23 : v;
        }
        return -1;
    }
    std::vector<int> vals;
    vals.reserve(ts.size());
    for (std::size_t i = 0; i < ts.size();) {
        char32_t c = next_code_point(ts, i);
        vals.push_back(c == ':' ? -2 : digit_value(c));
    }
    return hour_in(vals.size(), [&](std::size_t i) { return vals[i]; });
}

std::string_view detail::url_first_seg_view_bytewise(std::string_view url) noexcept {
    // One pass: the query cuts the URL, so a "?" ends the segment as a "/" does.
    const char* p = url.data();
    const char* const end = p + url.size();
    while (p < end && *p == '/') ++p;
    const char* const begin = p;
    while (p < end && *p != '/' && *p != '?') ++p;
    if (p == begin) return {};
    return std::string_view(begin, static_cast<std::size_t>(p - begin));
}

std::string_view detail::url_first_seg_view(std::string_view url) noexcept {
#if defined(__SSE2__)
    // The same walk, the segment's end looked for 16 bytes a step while 16 are left.
    const char* p = url.data();
    const char* const end = p + url.size();
    while (p < end && *p == '/') ++p;
    const char* const begin = p;
    const __m128i slash = _mm_set1_epi8('/'), query = _mm_set1_epi8('?');
    for (; end - p >= 16; p += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto stop =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, slash), _mm_cmpeq_epi8(c, query))));
        if (stop) {
            p += __builtin_ctz(stop);
            return p == begin ? std::string_view() : std::string_view(begin, static_cast<std::size_t>(p - begin));
        }
    }
    while (p < end && *p != '/' && *p != '?') ++p;
    if (p == begin) return {};
    return std::string_view(begin, static_cast<std::size_t>(p - begin));
#else
    return url_first_seg_view_bytewise(url);
#endif
}

std::string _url_first_seg(std::string_view url) {
    const std::string_view seg = detail::url_first_seg_view(url);
    std::string out;
    out.reserve(1 + seg.size());
    out.push_back('/');
    out.append(seg);
    return out;
}

void LogRecord::set_columns(const std::array<std::string_view, 7>& columns) {
    const char* lo = nullptr;
    for (std::string_view c : columns)
        if (!c.empty() && (!lo || c.data() < lo)) lo = c.data();
    base_ = lo ? lo : "";
    for (std::size_t i = 0; i < 7; ++i) {
        std::string_view c = columns[i];
        if (c.empty()) {
            off_[i] = 0;
            len_[i] = 0;
            continue;
        }
        auto off = static_cast<std::uint64_t>(c.data() - base_);
        if (off > UINT32_MAX || c.size() > UINT32_MAX || off + c.size() > UINT32_MAX)
            throw std::length_error("log line too long");
        off_[i] = static_cast<std::uint32_t>(off);
        len_[i] = static_cast<std::uint32_t>(c.size());
    }
}

LogRecord make_record(const std::array<std::string_view, 7>& f) {
    LogRecord r;
    r.set_columns({trim(f[0]), trim(f[1]), trim(f[2]), trim(f[3]), trim(f[4]), trim(f[5]), trim(f[6])});
    r.hour = static_cast<std::int8_t>(_extract_hour(r.time()));
    return r;
}

namespace {

// Asks the kernel to back a large, not yet touched range with huge pages; page faults
// are a large share of the cost of reading a big log otherwise. Only a hint.
void advise_huge(const void* p, std::size_t n) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE = 2u << 20;
    if (n < 4 * HUGE) return;
    auto b = (reinterpret_cast<std::uintptr_t>(p) + HUGE - 1) & ~(HUGE - 1);
    auto e = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(HUGE - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

inline bool quick_non_blank(std::string_view line) noexcept {
    unsigned char c = static_cast<unsigned char>(line[0]);
    return c > 0x20 && c < 0x80;
}

// Parses the lines `scan` walks: each record is handed to put(record), each failing line's
// number (counted from `number` + 1) is appended to errors. Returns the number of lines.
template <class Put>
std::int64_t parse_lines(FieldScanner scan, std::int64_t number, std::vector<std::int64_t>& errors, Put put) {
    const std::int64_t first = number;
    ScannedLine line;
    while (!scan.done()) {
        ++number;
        scan.next(line);
        if (line.text.empty()) continue;
        if (!quick_non_blank(line.text) && is_blank(line.text)) continue;
        try {
            put(make_record(line.fields));
        } catch (const std::exception&) {
            errors.push_back(number);
        }
    }
    return number - first;
}

// Texts smaller than this are parsed on the calling thread alone.
constexpr std::size_t SPLIT_MIN_BYTES = 1 << 20;

// Parses `text`; with cut < text.size(), the lines from the first one that starts after
// `cut` on are parsed on a second thread, with the same results.
void parse_into(ParsedLog& out, std::string_view text, std::size_t cut) {
    // The second part starts after the first LF at or after the cut (an LF always ends a
    // line, also the LF of a CR LF).
    std::size_t mid = text.size();
    if (cut < text.size())
        if (const std::size_t lf = text.find('\n', cut); lf != std::string_view::npos) mid = lf + 1;

    if (mid == text.size()) {
        // Count the lines first so that the records are allocated once.
        const std::size_t lines = count_lines(text);
        out.records.reserve(lines);
        advise_huge(out.records.data(), lines * sizeof(LogRecord));
        parse_lines(FieldScanner(text), 0, out.errors, [&](LogRecord&& r) { out.records.push_back(std::move(r)); });
        return;
    }

    // Each part writes its records into its own range of the array, sized for a record
    // per line; the ranges are closed up afterwards (blank and failing lines leave gaps).
    const std::string_view head = text.substr(0, mid);
    std::size_t head_lines = 0, tail_lines = 0;
    run_two_way([&] { head_lines = count_lines(head); }, [&] { tail_lines = count_lines(text.substr(mid)); });
    out.records.reserve(head_lines + tail_lines);
    advise_huge(out.records.data(), (head_lines + tail_lines) * sizeof(LogRecord));
    out.records.resize(head_lines + tail_lines);
    LogRecord* const records = out.records.data();
    std::size_t head_n = 0, tail_n = 0;
    std::vector<std::int64_t> tail_errors;
    run_two_way(
        [&] {
            parse_lines(FieldScanner(head), 0, out.errors, [&](LogRecord&& r) { records[head_n++] = std::move(r); });
        },
        [&] {
            parse_lines(FieldScanner(text, mid), static_cast<std::int64_t>(head_lines), tail_errors,
                        [&](LogRecord&& r) { records[head_lines + tail_n++] = std::move(r); });
        });
    if (head_n < head_lines) std::move(records + head_lines, records + head_lines + tail_n, records + head_n);
    out.records.resize(head_n + tail_n);
    out.errors.insert(out.errors.end(), tail_errors.begin(), tail_errors.end());
}

void parse_into(ParsedLog& out, std::string_view text) {
    parse_into(out, text, text.size() >= SPLIT_MIN_BYTES ? text.size() / 2 : text.size());
}

}  // namespace

ParsedLog parse_log_text(std::string text) {
    ParsedLog out;
    auto owned = std::make_shared<const std::string>(std::move(text));
    std::string_view view = *owned;
    out.text = std::move(owned);
    parse_into(out, view);
    return out;
}

ParsedLog detail::parse_log_text_cut(std::string text, std::size_t cut) {
    ParsedLog out;
    auto owned = std::make_shared<const std::string>(std::move(text));
    std::string_view view = *owned;
    out.text = std::move(owned);
    parse_into(out, view, cut);
    return out;
}

ParsedLog parse_log_bytes(std::string_view bytes) { return parse_log_text(decode_utf8(bytes)); }

ParsedLog parse_log(const std::filesystem::path& path) {
    InputSource src(path.string());
    std::string text;
    if (src.stored_size() > 0) text.reserve(src.stored_size() + 64);
    constexpr std::size_t BLOCK = 4 << 20;
    std::unique_ptr<char[]> block(new char[BLOCK]);
    std::size_t carry = 0;  // bytes of an incomplete sequence kept at the block's start
    for (;;) {
        const std::size_t got = src.read(block.get() + carry, BLOCK - carry);
        const std::size_t have = carry + got;
        const bool final = got == 0;
        const std::size_t used = decode_utf8_append(text, std::string_view(block.get(), have), final);
        carry = have - used;
        if (carry) std::memmove(block.get(), block.get() + used, carry);
        if (final) break;
    }
    block.reset();
    return parse_log_text(std::move(text));
}

ParsedLog sample_records() {
    ParsedLog out;
    std::string_view all = trim(SAMPLE_LOG);
    while (!all.empty() || out.records.empty()) {
        std::size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
        std::array<std::string_view, 7> f{};
        std::size_t k = 0;
        for (std::size_t start = 0; k < 7;) {
            std::size_t t = line.find('\t', start);
            f[k++] = line.substr(start, t == std::string_view::npos ? std::string_view::npos : t - start);
            if (t == std::string_view::npos) break;
            start = t + 1;
        }
        out.records.push_back(make_record(f));
        if (nl == std::string_view::npos) break;
    }
    return out;
}

}  // namespace orvenlix
