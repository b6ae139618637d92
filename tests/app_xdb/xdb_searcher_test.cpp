// Lookups, normalisation, range enumeration, description and damaged files.
#include "app_xdb/xdb_searcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_xdb/ip_address.h"
#include "xdb_fixture.h"

namespace orvenlix::xdb::test {
namespace {

// Region texts with five pipe-separated fields; search_fields maps them in order onto XdbFields. A
// field that is exactly 0 becomes empty.
const std::string SZ = "中国|广东省|深圳市|电信|CN";
const std::string US = "美国|加利福尼亚|0|谷歌云|US";
const std::string LAN = "0|0|0|内网IP|0";
const std::string HK = "中国|香港|0|0|HK";

xt::XdbLayout v4_layout() {
    xt::XdbLayout layout;
    layout.structure = 3;
    layout.ip_version = 4;
    layout.ranges = {
        {"1.0.0.0", "1.0.0.255", SZ},
        {"1.0.1.0", "1.0.1.255", ""},  // a range without region data
        {"1.0.2.0", "1.0.3.255", US},
        {"1.2.3.4", "1.2.3.4", HK},
        {"10.0.0.0", "10.255.255.255", LAN},  // spans 256 buckets
        {"200.0.0.0", "200.0.0.9", "中\xff国|\xe4\xb8|广\xc0\x80东|x\xed\xa0\x80y|C\xf4\x90\x80\x80N"},
        {"255.255.255.0", "255.255.255.255", "Reserved"},
    };
    return layout;
}

// IPv6 fixture. It covers the whole ::ffff:0:0/96 mapped block, neighbouring ranges inside
// 2001:db8 (one without text), a range crossing from bucket 2400 into bucket 2401, and the top of
// the space.
xt::XdbLayout v6_layout() {
    xt::XdbLayout layout;
    layout.structure = 3;
    layout.ip_version = 6;
    layout.ranges = {
        {"::ffff:0.0.0.0", "::ffff:255.255.255.255", LAN},
        {"2001:db8::", "2001:db8::ffff", US},
        {"2001:db8::1:0", "2001:db8::1:ff", ""},
        {"2001:db8::2:0", "2001:db8:1::ffff", SZ},
        {"2400:3200::", "2401:ffff:ffff:ffff:ffff:ffff:ffff:ffff", HK},  // two buckets
        {"ffff:ffff::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "Reserved"},
    };
    return layout;
}

// This fixture shares the name of the class under test, hence the xdb:: qualification inside the
// tests. Both databases are rebuilt in a fresh temp folder for each test.
class XdbSearcher : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        v4_path_ = write("ip2region_v4.xdb", v4_layout());
        v6_path_ = write("ip2region_v6.xdb", v6_layout());
    }
    std::string v4_path_;
    std::string v6_path_;
};

struct Lookup {
    const char* ip;
    std::string region;
};

// Input is trimmed of ASCII and Unicode white space at both ends, but not of a BOM. Inner spaces,
// IPv6 texts and mapped addresses make the lookup return empty rather than throw.
TEST_F(XdbSearcher, SearchIpv4) {
    xdb::XdbSearcher s(v4_path_);
    const std::vector<Lookup> cases = {
        {"1.0.0.0", SZ},    // range start
        {"1.0.0.255", SZ},  // range end
        {"1.0.0.77", SZ},
        {"1.0.1.0", ""},  // data length 0
        {"1.0.1.255", ""},
        {"1.0.2.0", US},
        {"1.0.3.255", US},
        {"1.0.4.0", ""},        // past the last range of the bucket
        {"0.255.255.255", ""},  // empty bucket
        {"1.2.3.3", ""},
        {"1.2.3.4", HK},
        {"1.2.3.5", ""},
        {"10.0.0.0", LAN},
        {"10.128.7.1", LAN},
        {"10.255.255.255", LAN},
        {"11.0.0.0", ""},
        {"255.255.255.255", "Reserved"},
        {" 1.2.3.4 ", HK},  // trimmed
        {"\t\r\n1.2.3.4\v\f", HK},
        {"\xe3\x80\x80"
         "1.2.3.4\xc2\xa0\xe2\x80\xaf",
         HK},  // U+3000, U+00A0, U+202F
        {"\xe1\x9a\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x81\x9f\xc2\x85\x1c"
         "1.2.3.4",
         HK},
        {"\xef\xbb\xbf"
         "1.2.3.4",
         ""},  // U+FEFF is no white space
        {"1.2.3. 4", ""},
        {"", ""},
        {"   ", ""},
        {"not an ip", ""},
        {"::ffff:1.2.3.4", ""},  // IPv6 (mapped) in an IPv4 file
        {"2001:db8::1", ""},
    };
    // The input is printed in quotes so a failing case shows its leading and trailing white space.
    for (const auto& c : cases) EXPECT_EQ(s.search(c.ip), c.region) << '"' << c.ip << '"';
}

// In an IPv6 file a mapped IPv4 text counts as an IPv6 address and lands in the ::ffff block,
// while a plain IPv4 text finds nothing. Hex digits are case-insensitive, leading zeros are
// allowed, and a zone suffix after % is ignored.
TEST_F(XdbSearcher, SearchIpv6) {
    xdb::XdbSearcher s(v6_path_);
    const std::vector<Lookup> cases = {
        {"::ffff:1.2.3.4", LAN},  // the mapped address is an IPv6 address
        {"::ffff:0:0", LAN},
        {"::ffff:ffff:ffff", LAN},
        {"::fffe:ffff:ffff", ""},
        {"2001:db8::", US},
        {"2001:DB8::FFFF", US},
        {"2001:0db8:0000:0000:0000:0000:0000:8000", US},
        {"2001:db8::1:0", ""},  // data length 0
        {"2001:db8::2:0", SZ},
        {"2001:db8:0:ffff::", SZ},
        {"2001:db8:1::ffff", SZ},
        {"2001:db8:1::1:0", ""},
        {"2400:3200::1", HK},
        {"2401:ffff::", HK},
        {"2400:31ff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"2402::", ""},
        {"fe80::1%eth0", ""},
        {"2001:db8::5%eth0", US},  // the zone takes no part
        {" 2001:db8::5\xe3\x80\x80", US},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "Reserved"},
        {"1.2.3.4", ""},  // IPv4 in an IPv6 file
        {"2001:db8::g", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s.search(c.ip), c.region) << '"' << c.ip << '"';
}

// Each malformed sequence in the stored text is removed and the valid characters around it stay. A
// field that held only malformed bytes becomes empty.
TEST_F(XdbSearcher, InvalidUtf8IsDropped) {
    xdb::XdbSearcher s(v4_path_);
    EXPECT_EQ(s.search("200.0.0.5"), "中国||广东|xy|CN");
    const XdbFields f = s.search_fields("200.0.0.5");
    EXPECT_EQ(f, (XdbFields{"中国", "", "广东", "xy", "CN"}));
}

// Structure 3 keeps the five fields in place. Structure 2 drops the stored second field and shifts
// the rest left, leaving country_code empty. For example, 中国|0|浙江省|杭州市|电信 gives 中国, 浙江省, 杭州市, 电信
// and an empty code. A textless range or an unparsable address gives all-empty fields.
TEST_F(XdbSearcher, SearchFieldsNormalisesPerStructure) {
    xdb::XdbSearcher v4(v4_path_);
    EXPECT_EQ(v4.search_fields(" 1.0.0.1"), (XdbFields{"中国", "广东省", "深圳市", "电信", "CN"}));
    EXPECT_EQ(v4.search_fields("1.0.3.0"), (XdbFields{"美国", "加利福尼亚", "", "谷歌云", "US"}));
    EXPECT_EQ(v4.search_fields("10.1.2.3"), (XdbFields{"", "", "", "内网IP", ""}));
    EXPECT_EQ(v4.search_fields("255.255.255.1"), (XdbFields{"Reserved", "", "", "", ""}));
    EXPECT_EQ(v4.search_fields("1.0.1.1"), XdbFields{});
    EXPECT_EQ(v4.search_fields("bogus"), XdbFields{});
    xdb::XdbSearcher v6(v6_path_);
    EXPECT_EQ(v6.search_fields("2400:3200::8"), (XdbFields{"中国", "香港", "", "", "HK"}));

    xt::XdbLayout s2;
    s2.structure = 2;
    s2.ranges = {{"1.0.0.0", "1.0.0.255", "中国|0|浙江省|杭州市|电信"}, {"1.0.1.0", "1.0.1.255", "A|B|C|D"}};
    xdb::XdbSearcher old(write("s2.xdb", s2));
    EXPECT_EQ(old.search_fields("1.0.0.9"), (XdbFields{"中国", "浙江省", "杭州市", "电信", ""}));
    EXPECT_EQ(old.search_fields("1.0.1.9"), (XdbFields{"A", "C", "D", "", ""}));
}

TEST_F(XdbSearcher, SearchFieldsAcceptsTheTextsSearchDoes) {
    // search_fields reads IPv4 texts on its own path; it must take and refuse the same
    // texts as search (the address parser), whatever the bucket.
    xdb::XdbSearcher v4(v4_path_);
    // The last text is 8 bytes long with an embedded NUL, so both paths must treat trailing bytes
    // after the address alike.
    const std::string texts[] = {"1.0.0.1",
                                 "\t1.0.0.1\xE3\x80\x80",
                                 "1.0.0.01",
                                 "01.0.0.1",
                                 "1.0.0.1.",
                                 "1.0.0",
                                 "1..0.1",
                                 "256.0.0.1",
                                 "1.0.0.256",
                                 "+1.0.0.1",
                                 "1.0.0.1%eth0",
                                 "::ffff:1.0.0.1",
                                 "1.0.0.1 x",
                                 "1.2.3.4",
                                 "10.255.255.255",
                                 "200.0.0.9",
                                 "255.255.255.255",
                                 "0.0.0.0",
                                 "",
                                 std::string("1.0.0.1\0", 8)};
    // normalize_region(search(text), 3) is the reference. Equal fields mean both paths accepted,
    // or both refused, the same text.
    for (const std::string& text : texts)
        EXPECT_EQ(v4.search_fields(text), normalize_region(v4.search(text), 3)) << '"' << text << '"';
}

// Expected fields of one region text under structure 3 (s3) and structure 2 (s2).
struct Normalised {
    std::string region;
    XdbFields s3;
    XdbFields s2;
};

// The table pins these rules. At most five fields are used. A field exactly 0 or -1 becomes empty,
// tested before trimming, so " 0" survives as 0. White space is trimmed at each field's ends but
// kept inside, and a BOM does not count as white space. Structure 2 drops the second field, so
// seven fields still yield A, C, D, E.
TEST(NormalizeRegion, Table) {
    const std::vector<Normalised> cases = {
        {"A|B|C|D|E", {"A", "B", "C", "D", "E"}, {"A", "C", "D", "E", ""}},
        {"A|B|C|D", {"A", "B", "C", "D", ""}, {"A", "C", "D", "", ""}},
        {"A", {"A", "", "", "", ""}, {"A", "", "", "", ""}},
        {"", {}, {}},
        {"A||C||E", {"A", "", "C", "", "E"}, {"A", "C", "", "E", ""}},
        {"A|B|C|D|E|F|G", {"A", "B", "C", "D", "E"}, {"A", "C", "D", "E", ""}},
        {"0|-1|0|-1|0", {}, {}},
        {" 0|-1 | 0 |00|-0", {"0", "-1", "0", "00", "-0"}, {"0", "0", "00", "-0", ""}},
        {"\xe3\x80\x80中国\xe3\x80\x80| 广东 |\t深圳\n|\xc2\xa0电信|CN ",
         {"中国", "广东", "深圳", "电信", "CN"},
         {"中国", "深圳", "电信", "CN", ""}},
        {"中 国|a\xe3\x80\x80"
         "b",
         {"中 国",
          "a\xe3\x80\x80"
          "b",
          "", "", ""},
         {"中 国", "", "", "", ""}},
        {"\xef\xbb\xbf"
         "A",
         {"\xef\xbb\xbf"
          "A",
          "", "", "", ""},
         {"\xef\xbb\xbf"
          "A",
          "", "", "", ""}},
        {"||||", {}, {}},
        {"\xe3\x80\x80|\xe2\x80\x83", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_region(c.region, 3), c.s3) << c.region;
        EXPECT_EQ(normalize_region(c.region, 2), c.s2) << c.region;
    }
}

struct Seg {
    std::uint32_t start;
    std::uint32_t end;
    std::string country;
};

// Packs the parsed bytes big-endian into 32 bits, first octet highest, to match the u128 bounds
// that iter_segments returns for IPv4.
std::uint32_t v4(const char* ip) {
    const IpBytes b = parse_ip(ip);
    return (std::uint32_t{b.b[0]} << 24) | (std::uint32_t{b.b[1]} << 16) | (std::uint32_t{b.b[2]} << 8) | b.b[3];
}

struct IterCase {
    const char* start;
    const char* end;
    std::vector<Seg> want;
};

// Segments come back whole with their stored bounds, not clipped to the query, and textless ranges
// are skipped. A range split across buckets is reported one piece per bucket. Unlike search, the
// bounds are not trimmed. A start after the end, a mixed family or an unparsable bound gives an
// empty list.
TEST_F(XdbSearcher, IterSegmentsIpv4) {
    xdb::XdbSearcher s(v4_path_);
    const std::vector<IterCase> cases = {
        {"1.0.0.0", "1.0.3.255", {{v4("1.0.0.0"), v4("1.0.0.255"), "中国"}, {v4("1.0.2.0"), v4("1.0.3.255"), "美国"}}},
        // Ranges are reported whole; the zero-length range in between is passed over.
        {"1.0.0.200", "1.0.2.1", {{v4("1.0.0.0"), v4("1.0.0.255"), "中国"}, {v4("1.0.2.0"), v4("1.0.3.255"), "美国"}}},
        {"1.0.1.0", "1.0.1.255", {}},
        {"1.0.0.5", "1.0.0.5", {{v4("1.0.0.0"), v4("1.0.0.255"), "中国"}}},
        {"1.2.3.4", "1.2.3.4", {{v4("1.2.3.4"), v4("1.2.3.4"), "中国"}}},
        {"1.2.3.5", "1.2.3.255", {}},
        {"1.0.4.0", "1.2.3.3", {}},
        {"0.0.0.0", "0.255.255.255", {}},
        // One /16 of a range that spans 256 buckets: the bucket's piece.
        {"10.7.0.0", "10.7.255.255", {{v4("10.7.0.0"), v4("10.7.255.255"), ""}}},
        {"10.255.255.255", "11.0.0.0", {{v4("10.255.0.0"), v4("10.255.255.255"), ""}}},
        {"255.255.255.255", "255.255.255.255", {{v4("255.255.255.0"), v4("255.255.255.255"), "Reserved"}}},
        // Invalid arguments.
        {"1.0.3.0", "1.0.0.0", {}},
        {" 1.0.0.0", "1.0.3.255", {}},
        {"1.0.0.0", "1.0.3.255 ", {}},
        {"1.0.0.0", "::ffff:1.0.3.255", {}},
        {"::", "::1", {}},
        {"x", "1.0.0.0", {}},
    };
    for (const auto& c : cases) {
        const auto got = s.iter_segments(c.start, c.end);
        // ASSERT ends the test before got is indexed when the count differs.
        ASSERT_EQ(got.size(), c.want.size()) << c.start << " .. " << c.end;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, u128{c.want[i].start}) << c.start << " #" << i;
            EXPECT_EQ(got[i].end, u128{c.want[i].end}) << c.start << " #" << i;
            EXPECT_EQ(got[i].fields.country, c.want[i].country) << c.start << " #" << i;
        }
    }
}

// Over the whole space the 261 pieces come out strictly ascending and disjoint. Index 3 is the
// first 10/8 piece, and 3 + 256 = 259 is the 200.0.0.x range.
TEST_F(XdbSearcher, IterSegmentsCoversTheWholeSpaceInOrder) {
    xdb::XdbSearcher s(v4_path_);
    const auto all = s.iter_segments("0.0.0.0", "255.255.255.255");
    // 1.0.0/24, 1.0.2-3, 1.2.3.4, 256 pieces of 10/8, 200.0.0.0-9, 255.255.255/24.
    ASSERT_EQ(all.size(), 3u + 256 + 2);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].end, all[i].start);
    EXPECT_EQ(all[3].start, u128{v4("10.0.0.0")});
    EXPECT_EQ(all[3].fields, (XdbFields{"", "", "", "内网IP", ""}));
    EXPECT_EQ(all[259].fields, (XdbFields{"中国", "", "广东", "xy", "CN"}));
    // Every range found is what single lookups of its bounds find.
    for (const auto& seg : all) {
        // Each bound is turned back into dotted text, so a single lookup of either bound must give
        // the same fields the enumeration gave.
        for (u128 ip : {seg.start, seg.end}) {
            const auto v = static_cast<std::uint32_t>(ip);
            const std::string text = std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                                     std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
            EXPECT_EQ(s.search_fields(text), seg.fields) << text;
        }
    }
}

// IPv6 bounds are the 16 address bytes read big-endian. 2001:db8:: is 0x20010db8 in the top 32
// bits, and the third group of 2001:db8:1:: starts at bit 80. The query reaches into 2401, but the
// piece there runs to the end of its bucket, 2402:: minus one.
TEST_F(XdbSearcher, IterSegmentsIpv6UsesBigEndian128BitBounds) {
    xdb::XdbSearcher s(v6_path_);
    const auto got = s.iter_segments("2001:db8::8", "2401::");
    ASSERT_EQ(got.size(), 4u);
    const u128 db8 = (u128{0x20010db8u} << 96);
    EXPECT_EQ(got[0].start, db8);
    EXPECT_EQ(got[0].end, db8 + 0xffff);
    EXPECT_EQ(got[1].start, db8 + 0x20000);                 // 2001:db8::2:0 ..
    EXPECT_EQ(got[1].end, db8 + (u128{1} << 80) + 0xffff);  // .. 2001:db8:1::ffff
    EXPECT_EQ(got[1].fields.city, "深圳市");
    EXPECT_EQ(got[2].start, u128{0x24003200u} << 96);
    EXPECT_EQ(got[2].end, (u128{0x24010000u} << 96) - 1);  // the piece in bucket 2400
    EXPECT_EQ(got[3].start, u128{0x24010000u} << 96);
    EXPECT_EQ(got[3].end, (u128{0x24020000u} << 96) - 1);
    // A query inside the textless 2001:db8::1:0 range yields nothing.
    EXPECT_TRUE(s.iter_segments("2001:db8::1:1", "2001:db8::1:2").empty());
    EXPECT_TRUE(s.iter_segments("1.2.3.4", "1.2.3.5").empty());
    // A mapped address is enumerated in the IPv6 file as the ::ffff block, which lies wholly in
    // bucket 00 00.
    EXPECT_EQ(s.iter_segments("::ffff:1.2.3.4", "::ffff:1.2.3.4").size(), 1u);
}

TEST_F(XdbSearcher, DescribeAndClose) {
    ScopedTz tz("Asia/Shanghai");
    xt::XdbLayout layout = v4_layout();
    layout.created_at = 1709942700;  // 2024-03-09 08:05:00 in UTC+8
    auto bytes = xt::build_xdb(layout);
    // 11010048 bytes is 10.5 × 1048576, shown as 10.5 MB.
    bytes.resize(11010048, 0);
    fs::create_directories(dir_ / "data");
    const std::string path = write("data/ip2region_v4.xdb", bytes);
    xdb::XdbSearcher s(path);
    EXPECT_EQ(s.describe(), "ip2region_v4.xdb（IPv4，构建于 2024-03-09 08:05:00，10.5 MB）");
    EXPECT_EQ(s.search("1.2.3.4"), HK);

    // After close, describe reports 0.0 MB. Texts that fail to parse, or that belong to the other
    // family, still return empty. Any lookup that has to read the index throws out_of_range, while
    // a reversed range is refused before any read.
    s.close();
    EXPECT_EQ(s.describe(), "ip2region_v4.xdb（IPv4，构建于 2024-03-09 08:05:00，0.0 MB）");
    EXPECT_EQ(s.search("nonsense"), "");
    EXPECT_EQ(s.search("::1"), "");
    EXPECT_EQ(s.search_fields("::1"), XdbFields{});
    EXPECT_THROW(s.search("1.2.3.4"), std::out_of_range);
    EXPECT_THROW(s.search_fields("1.2.3.4"), std::out_of_range);
    EXPECT_THROW(s.iter_segments("1.2.3.4", "1.2.3.4"), std::out_of_range);
    EXPECT_TRUE(s.iter_segments("1.2.3.4", "1.2.3.3").empty());

    xdb::XdbSearcher v6(v6_path_);
    // Only the prefix is checked; the build time and size of the IPv6 fixture are not pinned.
    EXPECT_EQ(v6.describe().rfind("ip2region_v6.xdb（IPv6，", 0), 0u);
}

TEST_F(XdbSearcher, DescribeOfAPathWithoutDirectory) {
    const fs::path old = fs::current_path();
    // The working directory is restored right after the open. db_path keeps the relative text, and
    // describe still names the file.
    fs::current_path(dir_);
    xdb::XdbSearcher s("ip2region_v6.xdb");
    fs::current_path(old);
    EXPECT_EQ(s.db_path(), "ip2region_v6.xdb");
    EXPECT_EQ(s.describe().rfind("ip2region_v6.xdb（IPv6，构建于 ", 0), 0u);
}

// Damaged files: a lookup that reaches a damaged pointer fails with std::out_of_range or
// finds a cut text, and the searcher keeps answering other lookups.
class DamagedXdb : public TempDirTest {
protected:
    // Each test edits its own copy of the v4 fixture bytes before writing them out.
    std::vector<std::uint8_t> bytes_ = xt::build_xdb(v4_layout());
    // Offset of entry i in bucket (b0, b1), read from the pointers in bytes_.
    std::size_t entry(unsigned b0, unsigned b1, std::size_t i = 0) {
        return xt::segment_entry_offset(bytes_, b0, b1, i, IPV4_INDEX_SIZE);
    }
    // Lookups in buckets 10.x and 255.255, which the edits leave alone, must still succeed.
    void expect_still_usable(const xdb::XdbSearcher& s) {
        EXPECT_EQ(s.search("10.1.1.1"), LAN);
        EXPECT_EQ(s.search_fields("255.255.255.7").country, "Reserved");
    }
};

// With start pointer 0 the bucket counts as empty, even though its end pointer still spans three
// entries.
TEST_F(DamagedXdb, ZeroStartPointerMeansEmptyWhateverTheEnd) {
    xt::put_u32(bytes_, xt::vector_entry_offset(1, 0), 0);
    xdb::XdbSearcher s(write("d.xdb", bytes_));
    EXPECT_EQ(s.search("1.0.0.1"), "");
    EXPECT_TRUE(s.iter_segments("1.0.0.0", "1.0.255.255").empty());
    expect_still_usable(s);
}

TEST_F(DamagedXdb, EndBeforeStartOrLessThanOneEntryMeansEmpty) {
    const std::size_t vec = xt::vector_entry_offset(1, 0);
    const std::uint32_t start = xt::get_u32(bytes_, vec);
    for (std::uint32_t end : {start - 14, start, start + 13}) {
        xt::put_u32(bytes_, vec + 4, end);
        xdb::XdbSearcher s(write("d.xdb", bytes_));
        EXPECT_EQ(s.search("1.0.0.1"), "") << end - start;
        EXPECT_TRUE(s.iter_segments("1.0.0.0", "1.0.0.1").empty());
    }
    xt::put_u32(bytes_, vec + 4, start + 14 + 13);  // one whole entry
    xdb::XdbSearcher s(write("d.xdb", bytes_));
    EXPECT_EQ(s.search("1.0.0.1"), SZ);
    EXPECT_EQ(s.search("1.0.2.1"), "");
}

// Index pointers beyond the file make lookups throw out_of_range. Bucket 1.2's end pointer claims
// one 14-byte entry of which only nine bytes exist.
TEST_F(DamagedXdb, PointersPastTheEndThrowOutOfRange) {
    const std::uint32_t size = static_cast<std::uint32_t>(bytes_.size());
    // Bucket 1.0 points wholly past the end.
    xt::put_u32(bytes_, xt::vector_entry_offset(1, 0), size + 100);
    xt::put_u32(bytes_, xt::vector_entry_offset(1, 0) + 4, size + 100 + 3 * 14);
    // Bucket 1.2's entry holds 1.2.3.4 but is cut inside its data length.
    for (std::uint8_t b : {0x00, 0x03, 0x02, 0x01, 0xff, 0x03, 0x02, 0x01, 0x05}) bytes_.push_back(b);
    xt::put_u32(bytes_, xt::vector_entry_offset(1, 2), size);
    xt::put_u32(bytes_, xt::vector_entry_offset(1, 2) + 4, size + 14);
    xdb::XdbSearcher s(write("d.xdb", bytes_));
    EXPECT_THROW(s.search("1.0.0.1"), std::out_of_range);
    EXPECT_THROW(s.search_fields("1.0.0.1"), std::out_of_range);
    EXPECT_THROW(s.iter_segments("1.0.0.0", "1.0.0.0"), std::out_of_range);
    EXPECT_THROW(s.search("1.2.3.4"), std::out_of_range);
    expect_still_usable(s);
}

// Unlike index pointers, a data pointer or length beyond the bytes does not throw. The text is cut
// at the end of the file: to nothing, to the two appended bytes, or to the Reserved text plus
// whatever follows it.
TEST_F(DamagedXdb, RegionTextIsCutAtTheEndOfTheBytes) {
    const std::uint32_t size = static_cast<std::uint32_t>(bytes_.size());
    xt::put_u32(bytes_, entry(1, 0) + 10, size + 5);  // data pointer past the end
    xt::put_u32(bytes_, entry(1, 2) + 10, size);      // data runs past the end
    bytes_.push_back('H');
    bytes_.push_back('K');
    xt::put_u16(bytes_, entry(255, 255) + 8, 0xFFFF);  // data length far too long
    xdb::XdbSearcher s(write("d.xdb", bytes_));
    EXPECT_EQ(s.search("1.0.0.1"), "");
    EXPECT_EQ(s.search_fields("1.0.0.1"), XdbFields{});
    EXPECT_EQ(s.search("1.2.3.4"), "HK");
    EXPECT_EQ(s.search("255.255.255.255").substr(0, 8), "Reserved");
    const auto segs = s.iter_segments("1.0.0.0", "1.0.0.9");
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].fields, XdbFields{});  // a range with data length but no text left
}

// A data pointer of 0 is taken as an ordinary offset, so with length 1 the text is the first byte
// of the file.
TEST_F(DamagedXdb, ZeroDataPointerReadsFromTheHeader) {
    xt::put_u32(bytes_, entry(1, 0) + 10, 0);
    xt::put_u16(bytes_, entry(1, 0) + 8, 1);
    xdb::XdbSearcher s(write("d.xdb", bytes_));
    EXPECT_EQ(s.search("1.0.0.1"), "\x03");  // byte 0: the structure number
    EXPECT_EQ(s.search_fields("1.0.0.1"), (XdbFields{"\x03", "", "", "", ""}));
}

TEST_F(DamagedXdb, CutIpv6AddressOrdersBeforeTheWholeAddress) {
    bytes_ = xt::build_xdb(v6_layout());
    const std::uint32_t size = static_cast<std::uint32_t>(bytes_.size());
    // An entry whose start address has only 2 bytes left: 20 01 < 2001:db8::, so the search
    // goes on to the end address, of which nothing is left, and ends without a match.
    const std::size_t vec = xt::vector_entry_offset(0x20, 0x01);
    bytes_[size - 2] = 0x20;
    bytes_[size - 1] = 0x01;
    xt::put_u32(bytes_, vec, size - 2);
    xt::put_u32(bytes_, vec + 4, size - 2 + 38);
    xdb::XdbSearcher s(write("d6.xdb", bytes_));
    EXPECT_EQ(s.search("2001:db8::1"), "");
    // An address below the cut prefix stops at the start comparison.
    EXPECT_EQ(s.search("2001::1"), "");
    EXPECT_TRUE(s.iter_segments("2001:db8::", "2001:db8::1").empty());
    EXPECT_EQ(s.search("2400:3200::1"), HK);
}

TEST_F(DamagedXdb, CutIpv6EntryReachedThrows) {
    bytes_ = xt::build_xdb(v6_layout());
    // Keep the whole start address 2001:db8::2:0 and the first half of the end address
    // 2001:db8:1::ffff: the cut end still orders above 2001:db8::2:5, so the entry holds
    // the address and the read of its data length fails.
    const std::size_t vec = xt::vector_entry_offset(0x20, 0x01);
    const std::size_t e = xt::get_u32(bytes_, vec) + 2 * IPV6_INDEX_SIZE;
    std::vector<std::uint8_t> entry(bytes_.begin() + e, bytes_.begin() + e + 24);
    bytes_.insert(bytes_.end(), entry.begin(), entry.end());
    // The copy sits at the very end of the file, so the claimed 38-byte entry runs 14 bytes past
    // it.
    const std::uint32_t at = static_cast<std::uint32_t>(bytes_.size() - 24);
    xt::put_u32(bytes_, vec, at);
    xt::put_u32(bytes_, vec + 4, at + 38);
    xdb::XdbSearcher s(write("d6.xdb", bytes_));
    EXPECT_THROW(s.search("2001:db8::2:5"), std::out_of_range);
    EXPECT_THROW(s.iter_segments("2001:db8::2:5", "2001:db8::2:5"), std::out_of_range);
    EXPECT_EQ(s.search("2400:3200::1"), HK);
}

TEST_F(XdbSearcher, ConcurrentLookupsAgree) {
    // The searcher is const and shared by four threads. Each thread counts mismatches only in its
    // own slot, so the counters need no locking. All must stay zero after 8000 iterations, with
    // two lookups in each.
    const xdb::XdbSearcher s(v4_path_);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // i % 256 walks the second octet, so each thread touches all 256 buckets of 10/8.
                const std::string ip = "10." + std::to_string(i % 256) + ".1." + std::to_string(t);
                if (s.search_fields(ip).isp != "内网IP") ++mismatches[t];
                if (s.search("1.0.2.9") != US) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orvenlix::xdb::test

namespace orvenlix::xdb::test {
namespace {

// The synthetic databases of the generator tool and the benchmarks cover the whole address
// space, so that every address of a generated log finds a region.
class SyntheticDatabase : public TempDirTest {};

// Asks synthetic_layout for 3000 ranges. Enumerating from the first to the last address must start
// at 0, end at the family's maximum and leave no gap between neighbours. Every piece must have a
// country or an ISP, and structure 2 files never carry a country code.
TEST_F(SyntheticDatabase, CoversTheWholeAddressSpace) {
    struct Case {
        bool v6;
        int structure;
        const char* first;
        const char* last;
        u128 max;
    };
    const std::vector<Case> cases = {
        {false, 3, "0.0.0.0", "255.255.255.255", u128{0xFFFFFFFFu}},
        {false, 2, "0.0.0.0", "255.255.255.255", u128{0xFFFFFFFFu}},
        {true, 3, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ~u128{0}},
    };
    for (const auto& c : cases) {
        const auto layout = xt::synthetic_layout(c.v6, 3000, c.structure);
        EXPECT_EQ(layout.ranges.size(), 3000u);
        xdb::XdbSearcher s(write("syn.xdb", layout));
        const auto segs = s.iter_segments(c.first, c.last);
        ASSERT_FALSE(segs.empty());
        EXPECT_EQ(segs.front().start, u128{0});
        EXPECT_EQ(segs.back().end, c.max);
        std::size_t gaps = 0, unnamed = 0;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (i > 0 && segs[i].start != segs[i - 1].end + 1) ++gaps;
            const XdbFields& f = segs[i].fields;
            if (f.country.empty() && f.isp.empty()) ++unnamed;
            if (c.structure == 2) {
                EXPECT_EQ(f.country_code, "");
            }
        }
        EXPECT_EQ(gaps, 0u) << c.v6 << c.structure;
        EXPECT_EQ(unnamed, 0u) << c.v6 << c.structure;
        // The last address, looked up on its own, must also have a country.
        EXPECT_FALSE(s.search_fields(c.last).country.empty());
    }
}

}  // namespace
}  // namespace orvenlix::xdb::test
