#include "app_cc/input/record_view.h"

#include <array>
#include <bit>
#include <cstring>

#include "app_xdb/dotted_decimal.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/input/log_parser_internal.h"
#include "app_cc/rules/text_utils.h"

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
    // The decimal text of each byte value in 4 bytes: its digits, then their count.
    static constexpr auto OCTETS = [] {
        std::array<std::array<char, 4>, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const int len = b >= 100 ? 3 : b >= 10 ? 2 : 1;
            for (int k = len - 1, rest = b; k >= 0; --k, rest /= 10) t[b][k] = static_cast<char>('0' + rest % 10);
            t[b][3] = static_cast<char>(len);
        }
        return t;
    }();
    char buf[16];
    char* p = buf;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::array<char, 4>& octet = OCTETS[(v >> shift) & 0xFF];
        std::memcpy(p, octet.data(), 4);  // (all 4: what is past the digits is written over or cut)
        p += octet[3];
        *p++ = '.';
    }
    return std::string(buf, static_cast<std::size_t>(p - 1 - buf));
}

bool canonical_v4(std::string_view s, std::uint32_t& out) noexcept { return xdb::parse_dotted(s, out); }

}  // namespace orvenlix
