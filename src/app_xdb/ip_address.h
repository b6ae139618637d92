// Parsing of IP address texts as the xdb reader accepts them: IPv4 in strict dotted
// decimal (four numbers 0..255 of ASCII digits, no leading zeros but a lone 0) and IPv6 in
// the RFC 4291 text forms (groups, one "::", an optional dotted IPv4 tail, an optional
// "%zone"). IPv4-mapped IPv6 texts are IPv6. Pure functions; any thread; nothrow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvenlix::xdb {

struct IpBytes {
    std::array<std::uint8_t, 16> b{};  // network order; only the first `len` bytes count
    std::size_t len = 0;               // 4 (IPv4), 16 (IPv6), or 0 (not an address)

    bool valid() const noexcept { return len != 0; }
};

// Parses `text` exactly as given (no trimming). len == 0 when it is no address.
IpBytes parse_ip(std::string_view text) noexcept;

// True when `text` is a strict dotted-decimal IPv4 address.
bool is_ipv4(std::string_view text) noexcept;

}  // namespace orvenlix::xdb
