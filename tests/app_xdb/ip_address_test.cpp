/*
 * Checks the IP text parser against tables of inputs. Each accepted text must give a valid result
 * whose bytes, in network order, match an expected hex string. Each rejected text must give an
 * invalid result. A last test checks that is_ipv4 holds only for plain dotted-decimal text.
 */
#include "app_xdb/ip_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvenlix::xdb {
namespace {

// Writes the first ip.len bytes as two lowercase hex digits each, high nibble first, so 0x0a
// becomes "0a". Comparing this string checks the byte count as well as the values: 8 digits for 4
// bytes, 32 for 16.
std::string hex(const IpBytes& ip) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < ip.len; ++i) {
        s += digits[ip.b[i] >> 4];
        s += digits[ip.b[i] & 15];
    }
    return s;
}

// One accepted input paired with the bytes it must parse to.
struct Accepted {
    const char* text;
    const char* bytes;  // hex, network order
};

TEST(ParseIp, AcceptsTheTextForms) {
    const std::vector<Accepted> cases = {
        {"0.0.0.0", "00000000"},
        {"1.2.3.4", "01020304"},
        {"255.255.255.255", "ffffffff"},
        {"10.0.100.9", "0a006409"},
        {"::", "00000000000000000000000000000000"},
        {"::1", "00000000000000000000000000000001"},
        {"1::", "00010000000000000000000000000000"},
        {"2001:db8::", "20010db8000000000000000000000000"},
        {"2001:DB8:0:0:0:0:0:1", "20010db8000000000000000000000001"},
        {"2001:0db8:0000:0000:0000:ff00:0042:8329", "20010db8000000000000ff0000428329"},
        {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
        {"1:2:3::6:7:8", "00010002000300000000000600070008"},
        {"::ffff:1.2.3.4", "00000000000000000000ffff01020304"},
        {"::1.2.3.4", "00000000000000000000000001020304"},
        {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
        {"1::5:6:255.0.0.1", "000100000000000000050006ff000001"},
        {"fe80::1%eth0", "fe800000000000000000000000000001"},
        {"fe80::1%1", "fe800000000000000000000000000001"},
        {"::ffff:1.2.3.4%z", "00000000000000000000ffff01020304"},
    };
    for (const auto& c : cases) {
        const IpBytes ip = parse_ip(c.text);
        EXPECT_TRUE(ip.valid()) << c.text;
        // The IPv4-mapped and zone forms are expected to keep all 16 bytes, with the zone after %
        // dropped from the result.
        EXPECT_EQ(hex(ip), c.bytes) << c.text;
    }
}

TEST(ParseIp, RejectsEverythingElse) {
    // The last two entries are built with an explicit length, so the trailing NUL is part of the
    // input and must cause a rejection.
    const std::vector<std::string> cases = {
        "",
        " 1.2.3.4",
        "1.2.3.4 ",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.256",
        "01.2.3.4",
        "1.2.3.04",
        "1.2.3.00",
        "1..3.4",
        "1.2.3.",
        ".1.2.3",
        "1.2.3.-4",
        "+1.2.3.4",
        "1.2.3.4a",
        "0x1.2.3.4",
        "1.2.3.4%eth0",
        "１.2.3.4",
        "1234.1.1.1",
        "localhost",
        ":",
        ":::",
        "1:::2",
        "1::2::3",
        ":1::",
        "1::2:",
        "::1:",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9",
        "1::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "12345::",
        "g::",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3",
        "::1.2.3.4:5",
        "::01.2.3.4",
        "1.2.3.4::",
        "::ffff:1.2.3.256",
        "fe80::1%",
        "fe80::1%a%b",
        "%eth0",
        "::%",
        "2001:db8::/32",
        "[::1]",
        "::1 ",
        std::string("1.2.3.4\0", 8),
        std::string("::1\0", 4),
    };
    for (const auto& c : cases) {
        // Quotes around the text make leading or trailing spaces visible in a failure message.
        EXPECT_FALSE(parse_ip(c).valid()) << '"' << c << '"';
    }
}

TEST(ParseIp, IsIpv4OnlyForDottedDecimal) {
    EXPECT_TRUE(is_ipv4("8.8.8.8"));
    // Mapped IPv4 inside IPv6 text is expected not to count as IPv4.
    EXPECT_FALSE(is_ipv4("::ffff:8.8.8.8"));
    EXPECT_FALSE(is_ipv4("::1"));
    EXPECT_FALSE(is_ipv4("8.8.08.8"));
}

}  // namespace
}  // namespace orvenlix::xdb
