#include "record_view.h"

#include "log_parser.h"
#include "log_parser_internal.h"
#include "text_utils.h"

namespace orvenlix {

bool read_record(std::string_view line, RecordView& r) noexcept {
    if (line.empty()) return false;
    const auto c = static_cast<unsigned char>(line[0]);
    if (!(c > 0x20 && c < 0x80) && is_blank(line)) return false;
    const std::array<std::string_view, 7> f = _split_row(line);
    r.time = trim(f[0]);
    r.action = trim(f[1]);
    r.type = trim(f[2]);
    r.ip = trim(f[3]);
    r.reason = trim(f[4]);
    r.url = trim(f[5]);
    r.ua = trim(f[6]);
    r.seg = detail::url_first_seg_view(r.url);
    r.hour = static_cast<std::int8_t>(_extract_hour(r.time));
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
    if (s.size() < 7 || s.size() > 15) return false;
    std::uint32_t v = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        const std::size_t start = i;
        std::uint32_t n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) n = n * 10 + static_cast<std::uint32_t>(s[i++] - '0');
        const std::size_t len = i - start;
        if (len == 0 || n > 255 || (len > 1 && s[start] == '0')) return false;
        v = (v << 8) | n;
    }
    if (i != s.size()) return false;
    out = v;
    return true;
}

}  // namespace orvenlix
