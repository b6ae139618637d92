// The one walker over the lines of a text in memory (FieldScanner): a line alone, or a line
// with the TABs that split it into the log's seven columns, found in one pass over its bytes
// that also tells whether the line is all ASCII. Lines end with LF, CR LF or a lone CR; the
// last line of a text may have no end. The pass takes 32 bytes a step with SSE2 (the x86-64
// baseline) and a byte at a time elsewhere, with the same results. It never reads outside
// the text. Any thread (a scanner belongs to one). Nothing throws.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvenlix {

inline constexpr std::size_t LINE_FIELDS = 7;

// One line: lines end with LF, CR LF or a lone CR; the last line of a text may have no end.
struct ScannedLine {
    std::string_view text;  // the line without its end
    // Split at TABs: the seventh field ends at the seventh TAB (what follows is no field);
    // fields a short line lacks are empty.
    std::array<std::string_view, LINE_FIELDS> fields;
    bool ascii = true;  // no byte of the line is 0x80 or above
};

namespace detail {

// Bit i of each mask describes byte i of a 32-byte chunk.
struct ChunkMasks {
    std::uint32_t tabs, ends, high;  // TAB; LF or CR; 0x80 and above
};

inline ChunkMasks chunk_masks_bytewise(const char* p) noexcept {
    ChunkMasks m{0, 0, 0};
    for (unsigned i = 0; i < 32; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        m.tabs |= std::uint32_t{c == '\t'} << i;
        m.ends |= std::uint32_t{c == '\n' || c == '\r'} << i;
        m.high |= std::uint32_t{c >= 0x80} << i;
    }
    return m;
}

#if defined(__SSE2__)
inline ChunkMasks chunk_masks_sse2(const char* p) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    auto mask = [](__m128i lo, __m128i hi) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
               (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
    };
    return ChunkMasks{
        mask(_mm_cmpeq_epi8(a, tab), _mm_cmpeq_epi8(b, tab)),
        mask(_mm_or_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(a, cr)),
             _mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr))),
        mask(a, b),
    };
}
#endif

// The masks of the 32 bytes at p (all readable).
inline ChunkMasks chunk_masks(const char* p) noexcept {
#if defined(__SSE2__)
    return chunk_masks_sse2(p);
#else
    return chunk_masks_bytewise(p);
#endif
}

}  // namespace detail

class FieldScanner {
public:
    // Scans `text` from byte `from` (the start of a line) on.
    explicit FieldScanner(std::string_view text, std::size_t from = 0) noexcept
        : begin_(text.data()), p_(text.data() + from), end_(text.data() + text.size()) {
        assert(from <= text.size());
    }

    bool done() const noexcept { return p_ >= end_; }
    // Where the next line starts, from the start of the text.
    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

    // The next line (without its end); moves past it and its end. Requires !done().
    std::string_view next_line() noexcept {
        assert(!done());
        const char* const start = p_;
        for (const char* q = start;; q += 32) {
            const bool last = end_ - q < 32;
            const std::uint32_t ends = masks_at(q, last).ends;
            if (ends) return step_over(start, q + __builtin_ctz(ends));
            if (last) return step_over(start, end_);
        }
    }

    // Reads the next line into `out` and moves past it and its end; requires !done().
    void next(ScannedLine& out) noexcept {
        assert(!done());
        const char* const start = p_;
        const char* field = start;
        std::size_t nf = 0;
        std::uint32_t high = 0;
        const char* q = start;
        const char* e;  // the line's end
        for (;;) {
            const bool last = end_ - q < 32;
            detail::ChunkMasks m = masks_at(q, last);
            if (m.ends) {
                const std::uint32_t before = (m.ends & (0u - m.ends)) - 1;
                m.tabs &= before;
                m.high &= before;
            }
            high |= m.high;
            for (; m.tabs && nf < LINE_FIELDS; m.tabs &= m.tabs - 1) {
                const char* t = q + __builtin_ctz(m.tabs);
                out.fields[nf++] = std::string_view(field, static_cast<std::size_t>(t - field));
                field = t + 1;
            }
            if (m.ends) {
                e = q + __builtin_ctz(m.ends);
                break;
            }
            if (last) {
                e = end_;
                break;
            }
            q += 32;
        }
        if (nf < LINE_FIELDS) out.fields[nf++] = std::string_view(field, static_cast<std::size_t>(e - field));
        for (; nf < LINE_FIELDS; ++nf) out.fields[nf] = {};
        out.text = step_over(start, e);
        out.ascii = high == 0;
    }

private:
    // The masks of the 32 bytes at q; `last`: fewer are left in the text, and the missing
    // ones are taken as zeros (which are none of the three kinds).
    detail::ChunkMasks masks_at(const char* q, bool last) const noexcept {
        if (!last) return detail::chunk_masks(q);
        char pad[32] = {};
        std::memcpy(pad, q, static_cast<std::size_t>(end_ - q));
        return detail::chunk_masks(pad);
    }
    // The line from `start` to its end `e`; the scanner moves past the end (CR LF is one).
    std::string_view step_over(const char* start, const char* e) noexcept {
        p_ = e;
        if (p_ < end_) p_ += (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ? 2 : 1;
        return std::string_view(start, static_cast<std::size_t>(e - start));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

// The number of lines of `text` (a last line without an end counts).
inline std::size_t count_lines(std::string_view text) noexcept {
    std::size_t n = 0;
    for (FieldScanner scan(text); !scan.done(); scan.next_line()) ++n;
    return n;
}

}  // namespace orvenlix
