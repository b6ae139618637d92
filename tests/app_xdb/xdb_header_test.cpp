// Opening a file, the header record and the stored byte layout.
#include "app_xdb/xdb_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xdb_fixture.h"
#include "app_xdb/xdb_searcher.h"

namespace orvenlix::xdb::test {
namespace {

// The smallest file the reader accepts: the header block plus the whole vector index. The
// constants test pins this at 524544 bytes, which is 256 header bytes plus 524288 bytes of index.
constexpr std::size_t MIN_SIZE = HEADER_INFO_LENGTH + VECTOR_INDEX_LENGTH;

// Builds a database with no ranges for the given structure and family field, then truncates or
// zero-pads it to size. The open tests treat the default-size result as a header followed by an
// all-zero vector index, so every bucket is empty.
std::vector<std::uint8_t> plain_file(int structure, int ip_version, std::size_t size = MIN_SIZE) {
    xt::XdbLayout layout;
    layout.structure = structure;
    layout.ip_version = ip_version;
    auto bytes = xt::build_xdb(layout);
    bytes.resize(size, 0);
    return bytes;
}

// 524288 is 256 × 256 buckets of 8 bytes, a 4-byte start pointer and a 4-byte end pointer each. An
// IPv4 entry holds the start address, the end address, a 2-byte data length and a 4-byte data
// pointer (14 bytes). An IPv6 entry has the same parts with 16-byte addresses (38 bytes).
TEST(XdbConstants, MatchTheFormat) {
    EXPECT_EQ(VECTOR_INDEX_LENGTH, 524288u);
    EXPECT_EQ(MIN_SIZE, 524544u);
    EXPECT_EQ(IPV4_INDEX_SIZE, 4u * 2 + 2 + 4);
    EXPECT_EQ(IPV6_INDEX_SIZE, 16u * 2 + 2 + 4);
}

// Only the first 20 bytes of the 256-byte block are set; the rest stay zero. Each expectation is
// its field read little-endian. For example, the start index pointer comes out as 524544, the
// first offset after a minimum-size header and vector index.
TEST(XdbHeader, DecodesTheSevenLittleEndianFields) {
    std::uint8_t raw[256] = {};
    const std::uint8_t head[20] = {0x03, 0x00, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x01,
                                   0x08, 0x00, 0xff, 0xff, 0xff, 0xff, 0x06, 0x00, 0x04, 0x00};
    std::memcpy(raw, head, sizeof head);
    const XdbHeader h(raw, sizeof raw);
    EXPECT_EQ(h.version, 3u);
    EXPECT_EQ(h.index_policy, 1u);
    EXPECT_EQ(h.created_at, 0x12345678u);
    EXPECT_EQ(h.start_index_ptr, 524544u);
    EXPECT_EQ(h.end_index_ptr, 0xffffffffu);
    EXPECT_EQ(h.ip_version, 6u);
    EXPECT_EQ(h.runtime_ptr_bytes, 4u);
}

// ScopedTz fixes the zone at UTC+8 so the texts are stable: epoch 0 prints as 08:00 local time.
// The largest 32-bit value lands in 2106, which shows the field is treated as unsigned.
TEST(XdbHeader, CreatedAtTextAndDescriptiveTextInLocalTime) {
    ScopedTz tz("Asia/Shanghai");
    XdbHeader h;
    h.version = 3;
    h.ip_version = 4;
    h.created_at = 0;
    h.start_index_ptr = 524544;
    h.end_index_ptr = 4294967295u;
    EXPECT_EQ(h.created_at_text(), "1970-01-01 08:00:00");
    EXPECT_EQ(h.to_string(),
              "XdbHeader(version=3, ip_version=4, created_at=1970-01-01 08:00:00, index=[524544, 4294967295])");
    h.created_at = 1709942700;  // 2024-03-09 00:05:00 UTC
    EXPECT_EQ(h.created_at_text(), "2024-03-09 08:05:00");
    h.created_at = 0xffffffffu;  // the largest stored value still converts
    EXPECT_EQ(h.created_at_text(), "2106-02-07 14:28:15");
}

// Describes one refused open. The bytes are written to name inside the temp folder, or a folder is
// made there when directory is set. The expected message is compared after putting the full path
// in place of %s.
struct OpenFailure {
    const char* name;
    std::vector<std::uint8_t> bytes;  // empty: no file is written
    bool directory;
    std::string message;  // "%s" stands for the path
};

class XdbOpen : public TempDirTest {};

// Each case expects the message of the first check that fails. A missing path and a directory give
// the same not-found text. The short file with a bad structure still gets the size message, so
// size is checked before structure. Size failures report the byte count, e.g. 524543 for a file
// one byte short of MIN_SIZE.
TEST_F(XdbOpen, RefusesWithTheMessageOfTheFirstFailingCheck) {
    const std::vector<OpenFailure> cases = {
        {"missing", {}, false, "xdb 文件不存在：%s"},
        {"a-directory", {}, true, "xdb 文件不存在：%s"},
        {"empty", std::vector<std::uint8_t>(1, 0), false, "xdb 文件过小或已损坏：%s（1 字节）"},
        {"short", plain_file(3, 4, MIN_SIZE - 1), false, "xdb 文件过小或已损坏：%s（524543 字节）"},
        // The size check precedes the structure check.
        {"short-bad-structure", plain_file(9, 4, 300), false, "xdb 文件过小或已损坏：%s（300 字节）"},
        {"structure-1", plain_file(1, 4), false, "不支持的 xdb 结构版本：1"},
        {"structure-0", plain_file(0, 6), false, "不支持的 xdb 结构版本：0"},
        {"structure-65535", plain_file(65535, 4), false, "不支持的 xdb 结构版本：65535"},
        {"family-5", plain_file(3, 5), false, "不支持的 IP 版本标识：5"},
        {"family-0", plain_file(3, 0), false, "不支持的 IP 版本标识：0"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir_ / c.name;
        if (c.directory)
            fs::create_directory(p);
        else if (!c.bytes.empty())
            xt::write_bytes(p, c.bytes);
        std::string expected = c.message;
        // Only the first %s is replaced, and with the path exactly as passed to the constructor.
        if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, p.string());
        try {
            XdbSearcher s(p.string());
            // ADD_FAILURE rather than FAIL, so the remaining cases still run after an unexpected
            // successful open.
            ADD_FAILURE() << c.name << " opened";
        } catch (const XdbError& e) {
            EXPECT_EQ(std::string(e.what()), expected) << c.name;
        }
    }
}

// The path keeps its sub/.. part, and the message must repeat that text as given, without
// resolving it.
TEST_F(XdbOpen, MessageShowsThePathAsGiven) {
    fs::create_directory(dir_ / "sub");
    const std::string given = (dir_ / "sub" / ".." / "nope.xdb").string();
    try {
        XdbSearcher s(given);
        FAIL();
    } catch (const XdbError& e) {
        EXPECT_EQ(std::string(e.what()), "xdb 文件不存在：" + given);
    }
}

// Structure 2 opens even with family field 0 and is read as IPv4: 4-byte addresses and 14-byte
// entries. With every bucket empty, lookups at both ends of the space and in between find nothing
// and give empty fields.
TEST_F(XdbOpen, ExactSizeFileWithZeroVectorIndexOpensAndFindsNothing) {
    const std::string path = write("exact.xdb", plain_file(2, 0));
    XdbSearcher s(path);
    EXPECT_EQ(s.ip_version(), 4);
    EXPECT_EQ(s.byte_num(), 4u);
    EXPECT_EQ(s.index_size(), 14u);
    for (const char* ip : {"0.0.0.0", "1.2.3.4", "255.255.255.255"}) {
        EXPECT_EQ(s.search(ip), "") << ip;
        EXPECT_EQ(s.search_fields(ip), XdbFields{}) << ip;
    }
    EXPECT_TRUE(s.iter_segments("0.0.0.0", "255.255.255.255").empty());
}

// For structure 2 the searcher's family comes from the structure, while header() still reports the
// stored field 6.
TEST_F(XdbOpen, StructureTwoIsIpv4WhateverItsFamilyField) {
    xt::XdbLayout layout;
    layout.structure = 2;
    layout.ip_version = 6;
    layout.ranges = {{"1.2.3.0", "1.2.3.255", "中国|0|浙江省|杭州市|电信"}};
    XdbSearcher s(write("s2.xdb", layout));
    EXPECT_EQ(s.ip_version(), 4);
    EXPECT_EQ(s.header().ip_version, 6u);
    EXPECT_EQ(s.search("1.2.3.4"), "中国|0|浙江省|杭州市|电信");
}

// Structure 3 takes family 6 from the header: 16-byte addresses and 38-byte entries, 16 × 2 + 2 +
// 4.
TEST_F(XdbOpen, StructureThreeTakesTheFamilyField) {
    xt::XdbLayout layout;
    layout.ip_version = 6;
    layout.ranges = {{"2001:db8::", "2001:db8::ff", "A|B|C|D|E"}};
    XdbSearcher s(write("s3.xdb", layout));
    EXPECT_EQ(s.ip_version(), 6);
    EXPECT_EQ(s.byte_num(), 16u);
    EXPECT_EQ(s.index_size(), 38u);
    EXPECT_EQ(s.search("2001:db8::7f"), "A|B|C|D|E");
}

// The existence check follows the link to the regular file behind it.
TEST_F(XdbOpen, ASymlinkToAFileOpens) {
    const std::string target = write("target.xdb", plain_file(3, 4));
    fs::create_symlink(target, dir_ / "link.xdb");
    EXPECT_NO_THROW(XdbSearcher((dir_ / "link.xdb").string()));
}

// The byte layout the reader expects, checked on the writer the tests rely on.
TEST(StoredLayout, StoresIpv4LittleEndianAndIpv6InNetworkOrder) {
    xt::XdbLayout v4;
    v4.ranges = {{"1.0.0.0", "1.0.0.255", "X"}};
    const auto b4 = xt::build_xdb(v4);
    // First entry of bucket (1, 0); the bucket is chosen by the first two address bytes.
    const std::size_t e4 = xt::segment_entry_offset(b4, 1, 0, 0, IPV4_INDEX_SIZE);
    // Ten bytes: the start and end addresses, each little-endian, then the 2-byte data length of
    // the one-character text.
    const std::vector<std::uint8_t> want4 = {0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(b4.begin() + e4, b4.begin() + e4 + 10), want4);
    // The bucket's end pointer lies one whole entry past the start of its last entry; here that is
    // just after the only entry.
    EXPECT_EQ(xt::get_u32(b4, xt::vector_entry_offset(1, 0) + 4), e4 + IPV4_INDEX_SIZE);
    // The data pointer at offset 10 of the entry leads to the region text.
    EXPECT_EQ(b4[xt::get_u32(b4, e4 + 10)], 'X');

    xt::XdbLayout v6;
    v6.ip_version = 6;
    v6.ranges = {{"2001:db8::", "2001:db8::1", "Y"}};
    const auto b6 = xt::build_xdb(v6);
    // Bucket 0x20 0x01 holds 2001:db8::, and its start pointer leads straight to the first entry.
    const std::size_t e6 = xt::get_u32(b6, xt::vector_entry_offset(0x20, 0x01));
    std::vector<std::uint8_t> want6(16, 0);
    want6[0] = 0x20, want6[1] = 0x01, want6[2] = 0x0D, want6[3] = 0xB8;
    // IPv6 addresses are stored in written byte order: 2001:0db8 followed by twelve zero bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(b6.begin() + e6, b6.begin() + e6 + 16), want6);
    // Right after the two 16-byte addresses comes the data length, 1 for the text "Y".
    EXPECT_EQ(xt::get_u16(b6, e6 + 32), 1u);
}

}  // namespace
}  // namespace orvenlix::xdb::test
