/*
 * Network arithmetic over xdb::IpBytes rests on network_of, which zeroes the bits past a prefix:
 * parse_net ends in it, net_contains masks the candidate with it and compares bytes, and
 * nets_overlap and the private in_range reduce to net_contains. ip_text writes the canonical text
 * that net_text extends with a prefix. unmapped and is_reserved_address both test ::ffff:0:0/96
 * first and then work on the last four bytes; reserved IPv4 ranges are compared as 32-bit
 * integers, reserved IPv6 ranges as byte prefixes.
 */
#include "app_cc/rules/ip_net.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orvenlix {

namespace {

struct Range {
    std::array<std::uint8_t, 16> b;
    int prefix;
};

// The temporary network takes the address's own length so net_contains's family test passes; the
// base's bits past `prefix` must already be zero, because net_contains compares the masked address
// with the base as it stands.
bool in_range(const xdb::IpBytes& addr, const std::array<std::uint8_t, 16>& base, int prefix) noexcept {
    IpNet net;
    net.addr.len = addr.len;
    net.addr.b = base;
    net.prefix = prefix;
    return net_contains(net, addr);
}

struct V4Range {
    std::uint32_t base;
    int prefix;
};
constexpr std::uint32_t v4(unsigned a, unsigned b = 0, unsigned c = 0) { return (a << 24) | (b << 16) | (c << 8); }

// Each prefix must lie in 1..32: is_reserved_address shifts by 32 - prefix, and a shift by 32 is
// undefined for a 32-bit value.
constexpr V4Range V4_RESERVED[] = {
    {v4(0), 8},              // "this network"
    {v4(10), 8},             // private
    {v4(100, 64), 10},       // shared address space (carrier-grade NAT)
    {v4(127), 8},            // loopback
    {v4(169, 254), 16},      // link-local
    {v4(172, 16), 12},       // private
    {v4(192, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2), 24},     // documentation
    {v4(192, 88, 99), 24},   // 6to4 relay anycast
    {v4(192, 168), 16},      // private
    {v4(198, 18), 15},       // benchmarking
    {v4(198, 51, 100), 24},  // documentation
    {v4(203, 0, 113), 24},   // documentation
    {v4(224), 4},            // multicast
    {v4(240), 4},            // reserved, broadcast
};

constexpr Range V6_RESERVED[] = {
    {{0}, 128},                                               // unspecified
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},  // loopback
    {{0x01, 0x00}, 64},                                       // discard-only
    {{0x20, 0x01, 0x0d, 0xb8}, 32},                           // documentation
    {{0x3f, 0xff}, 20},                                       // documentation
    {{0xfc}, 7},                                              // unique local
    {{0xfe, 0x80}, 10},                                       // link-local
    {{0xfe, 0xc0}, 10},                                       // site-local (deprecated)
    {{0xff}, 8},                                              // multicast
};

}  // namespace

IpNet network_of(const xdb::IpBytes& addr, int prefix) noexcept {
    IpNet net;
    net.addr = addr;
    const int max = static_cast<int>(addr.len) * 8;
    net.prefix = std::clamp(prefix, 0, max);
    for (int i = 0; i < static_cast<int>(addr.len); ++i) {
        const int keep = std::clamp(net.prefix - 8 * i, 0, 8);
        const auto mask = static_cast<std::uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
        net.addr.b[static_cast<std::size_t>(i)] &= mask;
    }
    return net;
}

// One to three decimal digits are accepted, leading zeros included ("/024" reads as 24), and a
// prefix over the family's length fails instead of being clamped. Without a slash the whole text
// is the address and the result is a host network.
std::optional<IpNet> parse_net(std::string_view text) noexcept {
    const std::size_t slash = text.find('/');
    const xdb::IpBytes addr = xdb::parse_ip(text.substr(0, slash));
    if (!addr.valid()) return std::nullopt;
    const int max = static_cast<int>(addr.len) * 8;
    int prefix = max;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        prefix = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > max) return std::nullopt;
    }
    return network_of(addr, prefix);
}

// Relies on the IpNet rule that the net's host bits are zero. Families must match exactly, so an
// IPv4-mapped address is never inside an IPv4 net unless unmapped is applied first.
bool net_contains(const IpNet& net, const xdb::IpBytes& addr) noexcept {
    if (net.addr.len != addr.len) return false;
    const IpNet masked = network_of(addr, net.prefix);
    return std::equal(masked.addr.b.begin(), masked.addr.b.begin() + static_cast<long>(addr.len), net.addr.b.begin());
}

bool nets_overlap(const IpNet& a, const IpNet& b) noexcept {
    if (a.addr.len != b.addr.len) return false;
    return a.prefix <= b.prefix ? net_contains(a, b.addr) : net_contains(b, a.addr);
}

std::string ip_text(const xdb::IpBytes& addr) {
    char buf[64];
    // Digits go out without leading zeros: 7 gives "7", 205 gives "205".
    if (addr.len == 4) {
        std::string out;
        out.reserve(15);
        for (std::size_t i = 0; i < 4; ++i) {
            if (i) out.push_back('.');
            const unsigned v = addr.b[i];
            if (v >= 100) out.push_back(char('0' + v / 100));
            if (v >= 10) out.push_back(char('0' + v / 10 % 10));
            out.push_back(char('0' + v % 10));
        }
        return out;
    }
    if (addr.len != 16) return {};
    std::array<unsigned, 8> g{};
    for (std::size_t i = 0; i < 8; ++i) g[i] = (unsigned(addr.b[2 * i]) << 8) | addr.b[2 * i + 1];
    // Mapped means the first five groups are zero and the sixth is 0xFFFF; only then is the tail
    // dotted.
    const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
    if (mapped) {
        std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", addr.b[12], addr.b[13], addr.b[14], addr.b[15]);
        return buf;
    }
    // The longest run of zero groups (the first among equals), when it is two or more.
    int best = -1, best_len = 0;
    // Only a strictly longer run replaces the best, so in 2001:db8:0:0:1:0:0:1 the first two-group
    // run wins: 2001:db8::1:0:0:1.
    for (int i = 0; i < 8;) {
        if (g[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2) best = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        // A colon goes in only when the text does not already end in one, so nothing doubles after
        // "::": the loopback comes out as ::1 and all zeros as ::.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof buf, "%x", g[static_cast<std::size_t>(i)]);
        out += buf;
    }
    return out;
}

std::string net_text(const IpNet& net) {
    std::string s = ip_text(net.addr);
    if (!net.is_host()) {
        s += '/';
        s += std::to_string(net.prefix);
    }
    return s;
}

bool ip_less(const xdb::IpBytes& a, const xdb::IpBytes& b) noexcept {
    // Comparing lengths first puts every IPv4 address before every IPv6 one; within a family the
    // big-endian bytes compare in numeric order.
    if (a.len != b.len) return a.len < b.len;
    return std::lexicographical_compare(a.b.begin(), a.b.begin() + static_cast<long>(a.len), b.b.begin(),
                                        b.b.begin() + static_cast<long>(b.len));
}

namespace {
constexpr std::array<std::uint8_t, 16> MAPPED_PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

xdb::IpBytes v4_part(const xdb::IpBytes& addr) noexcept {
    xdb::IpBytes v4;
    v4.len = 4;
    std::copy(addr.b.begin() + 12, addr.b.end(), v4.b.begin());
    return v4;
}
}  // namespace

xdb::IpBytes unmapped(const xdb::IpBytes& addr) noexcept {
    return addr.len == 16 && in_range(addr, MAPPED_PREFIX, 96) ? v4_part(addr) : addr;
}

IpNet unmapped(const IpNet& net) noexcept {
    if (net.addr.len != 16 || net.prefix < 96 || !in_range(net.addr, MAPPED_PREFIX, 96)) return net;
    return IpNet{v4_part(net.addr), net.prefix - 96};
}

bool is_reserved_address(const xdb::IpBytes& addr) noexcept {
    if (addr.len == 4) {
        const std::uint32_t v = (std::uint32_t(addr.b[0]) << 24) | (std::uint32_t(addr.b[1]) << 16) |
                                (std::uint32_t(addr.b[2]) << 8) | addr.b[3];
        for (const auto& r : V4_RESERVED)
            if ((v >> (32 - r.prefix)) == (r.base >> (32 - r.prefix))) return true;
        return false;
    }
    if (addr.len != 16) return false;
    // IPv4-mapped (::ffff:0:0/96): the IPv4 part decides.
    if (in_range(addr, MAPPED_PREFIX, 96)) return is_reserved_address(v4_part(addr));
    for (const auto& r : V6_RESERVED)
        if (in_range(addr, r.b, r.prefix)) return true;
    return false;
}

}  // namespace orvenlix
