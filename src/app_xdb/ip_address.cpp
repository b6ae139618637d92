/*
 * Turns an address text into network-order bytes. parse_ip tries strict dotted IPv4 first;
 * otherwise it cuts off one "%zone" and passes the rest to _parse_v6. _parse_v6 collects up to
 * eight 16-bit groups, notes where "::" stood, and then widens the groups around that gap to fill
 * 16 bytes. is_ipv4 is the dotted check alone.
 */
#include "app_xdb/ip_address.h"

#include "app_xdb/dotted_decimal.h"

namespace orvenlix::xdb {

namespace {

// Every byte that is not a hex digit maps to -1, so _hex_value serves as the digit test too.
constexpr auto HEX_VALUE = [] {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return t;
}();

int _hex_value(char c) noexcept { return HEX_VALUE[static_cast<unsigned char>(c)]; }

// RFC 4291 section 2.2 text forms over [p, end) (zone already removed).
bool _parse_v6(const char* p, const char* end, std::uint8_t* out) noexcept {
    std::uint16_t groups[8] = {};
    int count = 0;    // groups written (a dotted tail counts two)
    int gap_at = -1;  // index in groups where "::" stands
    if (p == end) return false;
    if (*p == ':') {
        if (end - p < 2 || p[1] != ':') return false;  // a lone leading colon
        gap_at = 0;
        p += 2;
        if (p == end) goto done;  // "::"
    }
    for (;;) {
        // One group, or a dotted IPv4 tail.
        const char* start = p;
        unsigned value = 0;
        int digits = 0;
        // Up to five digits are read, so that an over-long group is refused below rather than
        // split into two groups.
        while (p != end && digits < 5) {
            const int h = _hex_value(*p);
            if (h < 0) break;
            value = (value << 4) | static_cast<unsigned>(h);
            ++digits;
            ++p;
        }
        if (p != end && *p == '.') {
            // The dotted tail must be the last thing and leave room for two groups.
            if (count > 6) return false;
            std::uint8_t v4[4];
            // The hex digits already read before the '.' are read again, from start, as decimal.
            if (!parse_dotted(std::string_view(start, static_cast<std::size_t>(end - start)), v4)) return false;
            groups[count++] = static_cast<std::uint16_t>((v4[0] << 8) | v4[1]);
            groups[count++] = static_cast<std::uint16_t>((v4[2] << 8) | v4[3]);
            p = end;
            break;
        }
        if (digits == 0 || digits > 4 || count == 8) return false;
        groups[count++] = static_cast<std::uint16_t>(value);
        if (p == end) break;
        if (*p != ':') return false;
        ++p;
        if (p != end && *p == ':') {
            if (gap_at >= 0) return false;  // a second "::"
            // The gap sits after the groups read so far; a later group is counted as part of the
            // tail.
            gap_at = count;
            ++p;
            if (p == end) break;  // trailing "::"
        } else if (p == end) {
            return false;  // a lone trailing colon
        }
    }
done:
    if (gap_at >= 0) {
        if (count > 7) return false;  // "::" stands for at least one group
        // For "1::2", count 2 and gap_at 1 give tail 1: full[0] = 1, full[7] = 2, and zeros
        // between them.
        const int tail = count - gap_at;
        std::uint16_t full[8] = {};
        for (int i = 0; i < gap_at; ++i) full[i] = groups[i];
        for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap_at + i];
        for (int i = 0; i < 8; ++i) groups[i] = full[i];
    } else if (count != 8) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    return true;
}

}  // namespace

IpBytes parse_ip(std::string_view text) noexcept {
    IpBytes r;
    const char* p = text.data();
    const char* end = p + text.size();
    if (parse_dotted(text, r.b.data())) {
        r.len = 4;
        return r;
    }
    const std::size_t pct = text.find('%');
    if (pct != std::string_view::npos) {
        // Any non-empty zone without a second '%' is accepted and dropped; "fe80::1%" gives len 0.
        const std::string_view zone = text.substr(pct + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return r;
        end = p + pct;
    }
    if (_parse_v6(p, end, r.b.data())) r.len = 16;
    return r;
}

bool is_ipv4(std::string_view text) noexcept {
    std::uint32_t value;
    return parse_dotted(text, value);
}

}  // namespace orvenlix::xdb
