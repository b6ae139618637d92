#include "record_view.h"

#include <bit>
#include <cstring>

#include "log_parser.h"
#include "log_parser_internal.h"
#include "text_utils.h"

namespace orvenlix {

namespace {

// The hour of a time text: at once for the log's usual "YYYY-MM-DD hh:mm" start (its
// first colon is the one after the hour, so the leftmost match is there), else as
// _extract_hour finds it.
int hour_of(std::string_view t) noexcept {
    if (std::endian::native == std::endian::little && t.size() >= 16) {
        // Each byte XOR the pattern is 0..9 where a digit belongs and 0 where the pattern's
        // own byte does; adding 6 (or 15) carries into the high nibble of any other value.
        constexpr std::uint64_t HIGH_NIBBLES = 0xF0F0F0F0F0F0F0F0ULL;
        std::uint64_t a, b;
        std::memcpy(&a, t.data(), 8);
        std::memcpy(&b, t.data() + 8, 8);
        const std::uint64_t x = a ^ 0x2D30302D30303030ULL;  // "0000-00-"
        const std::uint64_t y = b ^ 0x30303A3030203030ULL;  // "00 00:00"
        const bool usual = ((x | (x + 0x0F06060F06060606ULL)) & HIGH_NIBBLES) == 0 &&
                           ((y | (y + 0x06060F06060F0606ULL)) & HIGH_NIBBLES) == 0;
        if (usual) {
            const int h = (t[11] - '0') * 10 + (t[12] - '0');
            return h > 23 ? 23 : h;
        }
    }
    return _extract_hour(t);
}

}  // namespace

bool read_record(std::string_view line, RecordView& r) noexcept {
    if (line.empty()) return false;
    ScannedLine scanned;
    FieldScanner(line).next(scanned);
    return read_record(scanned, r);
}

bool read_record(const ScannedLine& line, RecordView& r) noexcept {
    if (line.text.empty()) return false;
    const auto c = static_cast<unsigned char>(line.text[0]);
    if (!(c > 0x20 && c < 0x80) && is_blank(line.text)) return false;
    const std::array<std::string_view, LINE_FIELDS>& f = line.fields;
    r.ascii = line.ascii;
    r.time = trim(f[0]);
    r.action = trim(f[1]);
    r.type = trim(f[2]);
    r.ip = trim(f[3]);
    r.reason = trim(f[4]);
    r.url = trim(f[5]);
    r.ua = trim(f[6]);
    r.seg = detail::url_first_seg_view(r.url);
    r.hour = static_cast<std::int8_t>(hour_of(r.time));
    r.ip_is_v4 = canonical_v4(r.ip, r.ip_v4);
    return true;
}

std::string v4_text(std::uint32_t v) {
    char buf[16];
    char* p = buf;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::uint32_t b = (v >> shift) & 0xFF;
        if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
        if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
        *p++ = static_cast<char>('0' + b % 10);
        *p++ = '.';
    }
    return std::string(buf, static_cast<std::size_t>(p - 1 - buf));
}

bool canonical_v4(std::string_view s, std::uint32_t& out) noexcept {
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

}  // namespace orvenlix
