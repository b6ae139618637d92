/*
 * Checks the address helpers, the allowlist and block-list building that the block-list outputs
 * rest on: strict parsing and canonical text of addresses and networks, the reserved ranges,
 * allowlist parsing with its file-and-line errors, and build_blocklist with its leave-out
 * counters, CIDR aggregation and manual additions. add_ip puts one source into a report with a
 * verdict, NAT flag and scope, and texts turns the built entries back into canonical text for
 * comparison. blocklist_text is then checked byte for byte in each format, and a seeded random
 * test checks that allowlist lookups agree with a plain scan of the entries.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

#include "app_cc/rules/allowlist.h"
#include "app_cc/outputs/blocklist.h"
#include "genlog.h"
#include "test_util.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using test::read_file;
using test::TempDir;

// ---------------------------------------------------------------- addresses

TEST(IpNet, CanonicalTextAndParsing) {
    // Each input must parse and print in canonical form: lowercase hex, host bits cleared to the
    // prefix, the longest zero run folded to "::", and an IPv4-mapped tail kept in dotted form.
    const std::pair<std::string, std::string> cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.77/24", "1.2.3.0/24"},  // host bits cleared
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal zero runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
        {"::", "::"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"2001:db8:1:2:3:4:5:6/64", "2001:db8:1:2::/64"},
    };
    for (const auto& [in, want] : cases) {
        auto net = parse_net(in);
        ASSERT_TRUE(net) << in;
        EXPECT_EQ(net_text(*net), want) << in;
    }
    // The rejected inputs are empty text, a missing octet, prefixes past 32 or 128, and an empty,
    // negative or space-led prefix, plus leading whitespace, a leading-zero octet and plain words;
    // parsing is strict and never trims or guesses.
    for (std::string bad :
         {"", "1.2.3", "1.2.3.4/33", "::1/129", "1.2.3.4/", "1.2.3.4/-1", "1.2.3.4/ 8", " 1.2.3.4", "01.2.3.4", "x"})
        EXPECT_FALSE(parse_net(bad)) << bad;
}

TEST(IpNet, ReservedRanges) {
    for (std::string ip :
         {"10.1.2.3", "172.31.0.1", "192.168.9.9", "127.0.0.1", "100.64.1.1", "169.254.0.5", "224.0.0.1",
          "255.255.255.255", "0.1.2.3", "::1", "fe80::1", "fd00::5", "ff02::1", "2001:db8::7", "::ffff:10.0.0.1"})
        EXPECT_TRUE(is_reserved_address(xdb::parse_ip(ip))) << ip;
    for (std::string ip : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "223.5.5.5", "2400:cb00::1", "::ffff:8.8.8.8"})
        EXPECT_FALSE(is_reserved_address(xdb::parse_ip(ip))) << ip;
}

// ---------------------------------------------------------------- allowlist

TEST(Allowlist, ParsesCommentsBlanksAndNetworks) {
    // The text opens with a UTF-8 byte order mark and mixes full-line and trailing comments, blank
    // and whitespace-only lines, padding and a CRLF ending; only the three networks are left as
    // entries.
    const Allowlist a = Allowlist::parse(
        "\xEF\xBB\xBF# office\n\n  203.0.113.7  \r\n198.51.100.0/24 # partner\n"
        "2400:1::/32\n\t\n",
        "allow.txt");
    EXPECT_EQ(a.entries().size(), 3u);
    const std::pair<std::string, bool> cases[] = {
        {"203.0.113.7", true},    {"203.0.113.8", false}, {"198.51.100.255", true}, {"198.51.101.0", false},
        {"2400:1:ffff::9", true}, {"2400:2::1", false},   {"not-an-ip", false},     {"", false},
    };
    // contains takes text too; text that is not an address, empty text included, is never
    // contained.
    for (const auto& [ip, in] : cases) EXPECT_EQ(a.contains(ip), in) << ip;
    // overlaps holds when either network lies inside the other, in both directions.
    EXPECT_TRUE(a.overlaps(*parse_net("198.51.0.0/16")));   // the /24 lies inside
    EXPECT_TRUE(a.overlaps(*parse_net("203.0.113.0/24")));  // the address lies inside
    EXPECT_FALSE(a.overlaps(*parse_net("203.0.114.0/24")));
}

TEST(Allowlist, BadLineNamesFileAndLine) {
    // Each bad line is the fourth line of the text, after a comment, an address and a blank line,
    // so the reported line counts blank and comment lines too.
    for (std::string bad : {"1.2.3", "1.2.3.4/33", "1.2.3.4 5.6.7.8", "host.example", "::1/129"}) {
        try {
            Allowlist::parse("# ok\n1.1.1.1\n\n" + bad + "\n", "/etc/allow.txt");
            ADD_FAILURE() << bad;
        } catch (const AllowlistError& e) {
            EXPECT_EQ(e.line(), 4u) << bad;
            EXPECT_EQ(e.file(), "/etc/allow.txt");
            // rfind at position 0 tests that the message starts with "file:line: ".
            EXPECT_EQ(std::string(e.what()).rfind("/etc/allow.txt:4: ", 0), 0u) << e.what();
        }
    }
}

// ---------------------------------------------------------------- building the list

void add_ip(AnalysisReport& r, const std::string& ip, Verdict verdict, bool nat = false, Scope scope = Scope::foreign) {
    // A single sighting (count 1) is enough for a source to count; unless told otherwise it is not
    // a NAT exit and is located abroad.
    IpSummary s;
    s.count = 1;
    s.verdict = verdict;
    s.nat_risk = nat;
    s.scope = scope;
    r.ip_stats.emplace_back(ip, s);
}

std::vector<std::string> texts(const Blocklist& b) {
    std::vector<std::string> out;
    for (const auto& n : b.entries) out.push_back(net_text(n));
    return out;
}

TEST(Blocklist, LeavesOutNatReservedAllowlistedAndUnconfirmed) {
    AnalysisReport r;
    add_ip(r, "9.9.9.9", Verdict::confirmed);
    add_ip(r, "111.18.46.252", Verdict::confirmed, true, Scope::mainland);  // carrier NAT exit
    add_ip(r, "10.0.0.8", Verdict::confirmed);                              // private
    add_ip(r, "44.1.1.1", Verdict::confirmed, false, Scope::reserved);      // located as reserved
    add_ip(r, "203.0.113.50", Verdict::confirmed);                          // documentation range
    add_ip(r, "45.2.2.2", Verdict::confirmed);                              // allowlisted
    add_ip(r, "1.1.1.1", Verdict::suspicious);
    add_ip(r, "2.2.2.2", Verdict::review);
    add_ip(r, "not-an-ip", Verdict::confirmed);
    add_ip(r, "2400:cb00::0001", Verdict::confirmed);
    add_ip(r, "2400:cb00::1", Verdict::confirmed);  // the same address again
    add_ip(r, "5.5.5.5", Verdict::confirmed);
    add_ip(r, "5.5.5.05", Verdict::confirmed);  // no strict address
    const Allowlist allow = Allowlist::parse("45.2.0.0/16\n", "a");
    BlocklistOptions o;
    o.allow = &allow;
    const Blocklist b = build_blocklist(r, o);
    // The entries come out ordered by address, IPv4 before IPv6.
    EXPECT_EQ(texts(b), (std::vector<std::string>{"5.5.5.5", "9.9.9.9", "2400:cb00::1"}));
    EXPECT_EQ(b.confirmed, 10);  // addresses: two spellings of 2400:cb00::1 are one
    EXPECT_EQ(b.listed_addresses, 3);
    EXPECT_EQ(b.left_nat, 1);
    EXPECT_EQ(b.left_reserved, 3);
    EXPECT_EQ(b.left_allowed, 1);
    EXPECT_EQ(b.left_invalid, 2);
}

TEST(Blocklist, NatExitSparesEverySpellingOfItsAddress) {
    AnalysisReport r;
    add_ip(r, "2400:cb00::1", Verdict::confirmed);
    add_ip(r, "2400:CB00:0::1", Verdict::confirmed, true, Scope::mainland);
    // The NAT flag is on one spelling only, yet the other is left out as well, so sources are
    // matched by parsed address, not by text.
    EXPECT_TRUE(build_blocklist(r, {}).entries.empty());
}

// With the cidr format, cidr_min or more listed addresses in one IPv4 /24 or IPv6 /64 are written
// as that network, unless something in it must not be blocked.
TEST(Blocklist, CidrAggregationAndItsThreshold) {
    struct Case {
        std::string name;
        std::vector<std::string> confirmed;
        std::string nat;    // a NAT exit in the report, or ""
        std::string allow;  // allowlist text
        int cidr_min;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"three make a net", {"7.7.7.9", "7.7.7.1", "7.7.7.200", "7.7.8.1"}, "", "", 3, {"7.7.7.0/24", "7.7.8.1"}},
        {"two stay single", {"7.7.7.9", "7.7.7.1", "7.7.8.1"}, "", "", 3, {"7.7.7.1", "7.7.7.9", "7.7.8.1"}},
        {"lower threshold", {"7.7.7.9", "7.7.7.1", "7.7.8.1"}, "", "", 2, {"7.7.7.0/24", "7.7.8.1"}},
        {"a NAT exit spares its net",
         {"7.7.7.9", "7.7.7.1", "7.7.7.200"},
         "7.7.7.50",
         "",
         3,
         {"7.7.7.1", "7.7.7.9", "7.7.7.200"}},
        {"an allowlisted address spares its net",
         {"7.7.7.9", "7.7.7.1", "7.7.7.200"},
         "",
         "7.7.7.100",
         3,
         {"7.7.7.1", "7.7.7.9", "7.7.7.200"}},
        {"a suspected false positive spares its net",
         {"7.7.7.9", "7.7.7.1", "7.7.7.200"},
         "",
         "",
         3,
         {"7.7.7.1", "7.7.7.9", "7.7.7.200"}},
        {"IPv6 /64",
         {"2400:1:2:3::5", "2400:1:2:3:ffff::1", "2400:1:2:3::9", "2400:1:2:4::1"},
         "",
         "",
         3,
         {"2400:1:2:3::/64", "2400:1:2:4::1"}},
    };
    for (const auto& c : cases) {
        AnalysisReport r;
        for (const auto& ip : c.confirmed) add_ip(r, ip, Verdict::confirmed);
        if (!c.nat.empty()) add_ip(r, c.nat, Verdict::confirmed, true, Scope::mainland);
        if (c.name.rfind("a suspected", 0) == 0) add_ip(r, "7.7.7.77", Verdict::review, false, Scope::mainland);
        add_ip(r, "7.7.7.78", Verdict::suspicious);  // a highly suspicious neighbour spares nothing
        // Empty allowlist text parses to an allowlist with no entries.
        const Allowlist allow = Allowlist::parse(c.allow, "a");
        BlocklistOptions o;
        o.format = BlocklistFormat::cidr;
        o.cidr_min = c.cidr_min;
        o.allow = &allow;
        EXPECT_EQ(texts(build_blocklist(r, o)), c.want) << c.name;
    }
}

// Manual additions join the list unless they hold a NAT exit, are reserved or allowlisted;
// one already listed or inside a listed net is not written twice, a net takes the place of
// the addresses inside it, and the header says what became of them.
TEST(Blocklist, ManualAdditions) {
    AnalysisReport r;
    add_ip(r, "9.9.9.9", Verdict::confirmed);
    add_ip(r, "6.6.6.1", Verdict::confirmed);
    add_ip(r, "111.18.46.252", Verdict::confirmed, true, Scope::mainland);  // carrier NAT exit
    const Allowlist allow = Allowlist::parse("45.2.0.0/16\n", "a");
    const Allowlist extra = Allowlist::parse(
        "9.9.9.9\n8.8.4.4\n111.18.46.252\n111.18.46.0/24\n10.1.1.1\n45.2.3.4\n6.6.6.0/24\n8.8.4.4\n", "x");
    BlocklistOptions o;
    o.allow = &allow;
    o.extra = extra.entries();
    const Blocklist b = build_blocklist(r, o);
    EXPECT_EQ(texts(b), (std::vector<std::string>{"6.6.6.0/24", "8.8.4.4", "9.9.9.9"}));
    EXPECT_EQ(b.extra_listed, 3);
    EXPECT_EQ(b.extra_left_nat, 2);
    EXPECT_EQ(b.extra_left_reserved, 1);
    EXPECT_EQ(b.extra_left_allowed, 1);
    EXPECT_NE(blocklist_text(b, r, o).find("# manual additions: 3 listed; left out: 2 holding a carrier NAT exit, "
                                           "1 reserved/private, 1 allowlisted\n"),
              std::string::npos);
    // Without manual additions the header has no such line.
    EXPECT_EQ(blocklist_text(build_blocklist(r, {}), r, {}).find("manual"), std::string::npos);
}

TEST(Blocklist, EachFormatsExactText) {
    AnalysisReport r;
    r.date_min = "2026-09-20";
    // A line break in log-derived text would end the comment line early, so the header shows "?"
    // in its place.
    r.date_max = "2026-09-22\n";  // log text never breaks a comment line
    add_ip(r, "9.9.9.9", Verdict::confirmed);
    add_ip(r, "2400:cb00::1", Verdict::confirmed);
    add_ip(r, "111.18.46.252", Verdict::confirmed, true, Scope::mainland);
    const std::string head_tail =
        "# built from: a.log, b.log\n"
        "# time range: 2026-09-20 .. 2026-09-22?\n"
        "# sources judged 确认攻击: 3; listed: 2 addresses in 2 entries";
    // The NAT exit is counted as left out though it was judged a confirmed attack, which is why 3
    // judged sources give only 2 listed addresses.
    const std::string left =
        "# left out: 1 carrier NAT exits (never blocked: real users share them), 0 reserved/private, "
        "0 allowlisted, 0 not an address\n";
    // ipset puts IPv4 and IPv6 in separate sets, since one hash:net set holds a single family; the
    // cidr header also gives how many networks were made, using the default cidr_min of 3.
    const std::pair<BlocklistFormat, std::string> cases[] = {
        {BlocklistFormat::plain,
         "# Orvenlix block list (plain)\n" + head_tail + "\n" + left + "9.9.9.9\n2400:cb00::1\n"},
        {BlocklistFormat::nginx,
         "# Orvenlix block list (nginx)\n" + head_tail + "\n" + left + "deny 9.9.9.9;\ndeny 2400:cb00::1;\n"},
        {BlocklistFormat::ipset, "# Orvenlix block list (ipset)\n" + head_tail + "\n" + left +
                                     "create orvenlix-v4 hash:net family inet hashsize 1024 maxelem 65536\n"
                                     "add orvenlix-v4 9.9.9.9\n"
                                     "create orvenlix-v6 hash:net family inet6 hashsize 1024 maxelem 65536\n"
                                     "add orvenlix-v6 2400:cb00::1\n"},
        {BlocklistFormat::cidr, "# Orvenlix block list (cidr)\n" + head_tail +
                                    " (0 networks of at least 3 addresses)\n" + left + "9.9.9.9\n2400:cb00::1\n"},
    };
    for (const auto& [format, want] : cases) {
        BlocklistOptions o;
        o.format = format;
        o.inputs = {"a.log", "b.log"};
        // The format key labels a failing case.
        EXPECT_EQ(blocklist_text(build_blocklist(r, o), r, o), want) << blocklist_format_key(format);
    }
}

}  // namespace
}  // namespace orvenlix

namespace orvenlix {
namespace {

// A long list answers as a scan of its entries would.
TEST(Allowlist, LongListAgreesWithAScan) {
    // 3000 random IPv4 entries, with the seed fixed so each run sees the same list; host bits are
    // cleared when parsed.
    std::string text;
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        // /32 is drawn twice as often as each of the other prefixes.
        const int prefix = std::vector<int>{32, 32, 24, 16, 28}[rng() % 5];
        text += std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) +
                "." + std::to_string(rng() % 256) + "/" + std::to_string(prefix) + "\n";
    }
    text += "2400:1::/32\n2400:2::1\n";
    const Allowlist a = Allowlist::parse(text, "big");
    for (int i = 0; i < 20000; ++i) {
        const std::string ip = std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." +
                               std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
        const auto addr = xdb::parse_ip(ip);
        bool scan = false, scan_overlap = false;
        // Each sampled address also checks overlaps against its /24, which may hold entries of any
        // of the drawn prefixes.
        const IpNet net24 = network_of(addr, 24);
        for (const auto& n : a.entries()) {
            scan = scan || net_contains(n, addr);
            scan_overlap = scan_overlap || nets_overlap(n, net24);
        }
        ASSERT_EQ(a.contains(addr), scan) << ip;
        ASSERT_EQ(a.overlaps(net24), scan_overlap) << ip;
    }
    // The two IPv6 entries are checked by hand: inside the /32, a single address inside a /64, and
    // a neighbour of that single address left out.
    EXPECT_TRUE(a.contains("2400:1:ffff::1"));
    EXPECT_TRUE(a.overlaps(*parse_net("2400:2::/64")));
    EXPECT_FALSE(a.contains("2400:2::2"));
}

}  // namespace
}  // namespace orvenlix
