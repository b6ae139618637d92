// Address networks for the block lists and the allowlist: an address with a prefix length,
// its canonical text, containment and overlap, and the reserved/private address ranges that
// never belong on a block list. Built on the xdb unit's address parser.
// Pure functions and plain values; any thread; nothing throws beyond allocation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_xdb/ip_address.h"

namespace orvenlix {

// An IPv4 (len 4) or IPv6 (len 16) network; bits beyond `prefix` are zero.
struct IpNet {
    xdb::IpBytes addr;
    int prefix = 0;  // 0..32 or 0..128

    bool is_v4() const noexcept { return addr.len == 4; }
    int max_prefix() const noexcept { return static_cast<int>(addr.len) * 8; }
    bool is_host() const noexcept { return prefix == max_prefix(); }
};

// The network of `addr` with the first `prefix` bits kept (prefix is clamped to the
// address's length).
IpNet network_of(const xdb::IpBytes& addr, int prefix) noexcept;

// "ADDR" or "ADDR/N" (N decimal, no sign, within the family's length). Host bits are
// cleared. nullopt for anything else, blanks included.
std::optional<IpNet> parse_net(std::string_view text) noexcept;

// True when `addr` lies inside `net` (same family).
bool net_contains(const IpNet& net, const xdb::IpBytes& addr) noexcept;
// True when the two networks share an address (same family).
bool nets_overlap(const IpNet& a, const IpNet& b) noexcept;

// Canonical text: dotted decimal, or the RFC 5952 form of IPv6 (lower case, the longest
// run of two or more zero groups as "::", an IPv4-mapped address with a dotted tail).
std::string ip_text(const xdb::IpBytes& addr);
// ip_text of the address, followed by "/N" unless the network is a single host.
std::string net_text(const IpNet& net);

// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d in any spelling), else
// `addr` itself: the one form under which block lists and the allowlist know an address.
xdb::IpBytes unmapped(const xdb::IpBytes& addr) noexcept;
// The same for a network that lies inside ::ffff:0:0/96 (its prefix less 96); others as
// they are.
IpNet unmapped(const IpNet& net) noexcept;

// Orders addresses IPv4 before IPv6, then by their bytes.
bool ip_less(const xdb::IpBytes& a, const xdb::IpBytes& b) noexcept;

// Private, loopback, link-local, shared (carrier-grade NAT), documentation, benchmarking,
// multicast and other special-purpose ranges (IANA registries), where a block is
// meaningless or harmful. IPv4-mapped IPv6 addresses are judged by their IPv4 part.
bool is_reserved_address(const xdb::IpBytes& addr) noexcept;

}  // namespace orvenlix
