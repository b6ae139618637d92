// Writer of xdb files for tests, benchmarks and tools. It parses addresses with the
// platform's inet_pton so that it shares no code with the reader it is used to test.
#include "xdb_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace orvenlix::xdb::testing {

namespace {

using u128 = unsigned __int128;

// HEADER is the fixed header size. VECTOR is the vector index: one 8-byte entry (start pointer,
// end pointer) for each of the 65536 two-byte prefixes, 524288 bytes in all.
constexpr std::size_t HEADER = 256;
constexpr std::size_t VECTOR = 256 * 256 * 8;

// value holds the address bytes as one integer, first byte most significant, so an IPv4 address
// uses only the low 32 bits.
struct Address {
    u128 value = 0;
    std::size_t width = 0;  // bytes: 4 or 16
};

Address parse_address(const std::string& text) {
    std::array<unsigned char, 16> buf{};
    Address a;
    if (inet_pton(AF_INET, text.c_str(), buf.data()) == 1) {
        a.width = 4;
    } else if (inet_pton(AF_INET6, text.c_str(), buf.data()) == 1) {
        a.width = 16;
    } else {
        throw std::invalid_argument("not an address: " + text);
    }
    for (std::size_t i = 0; i < a.width; ++i) a.value = (a.value << 8) | buf[i];
    return a;
}

// The part of a range that lies inside one bucket. region points into the layout's Range, so the
// pieces are valid only while that layout lives, which holds within build_xdb.
struct Piece {
    u128 start;
    u128 end;
    const std::string* region;
};

// Little-endian. Only the low 16 bits of v are kept.
void append_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// IPv4 bounds are stored as a little-endian number. IPv6 bounds are stored as 16 bytes, most
// significant first, which is network byte order.
void append_address(std::vector<std::uint8_t>& out, u128 v, std::size_t width) {
    if (width == 4) {
        append_u32(out, static_cast<std::uint32_t>(v));  // little-endian numeric value
    } else {
        for (int i = 15; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Every file offset is stored in 32 bits, so any offset past that range throws instead of
// wrapping.
std::uint32_t offset32(std::size_t off) {
    if (off > 0xFFFFFFFFu) throw std::invalid_argument("xdb file would exceed 4 GiB");
    return static_cast<std::uint32_t>(off);
}

}  // namespace

namespace {

// weight is this row's relative frequency when synthetic_layout picks a region.
struct Place {
    const char* country;
    const char* province;
    const char* city;
    const char* isp;
    const char* code;
    int weight;
};

// Weighted towards mainland China, as the real database is.
const Place PLACES[] = {
    {"中国", "广东省", "深圳市", "电信", "CN", 9},
    {"中国", "广东省", "广州市", "移动", "CN", 8},
    {"中国", "北京", "北京市", "联通", "CN", 8},
    {"中国", "上海", "上海市", "电信", "CN", 8},
    {"中国", "浙江省", "杭州市", "电信", "CN", 7},
    {"中国", "江苏省", "南京市", "移动", "CN", 6},
    {"中国", "四川省", "成都市", "电信", "CN", 5},
    {"中国", "湖北省", "武汉市", "联通", "CN", 5},
    {"中国", "山东省", "济南市", "联通", "CN", 5},
    {"中国", "河南省", "郑州市", "移动", "CN", 4},
    {"中国", "福建省", "厦门市", "电信", "CN", 3},
    {"中国", "陕西省", "西安市", "电信", "CN", 3},
    {"中国", "浙江省", "0", "阿里云", "CN", 3},
    {"中国", "广东省", "深圳市", "腾讯云", "CN", 3},
    {"中国", "0", "0", "0", "CN", 2},
    {"中国", "香港", "0", "0", "HK", 3},
    {"中国", "台湾省", "台北", "中华电信", "TW", 2},
    {"中国", "澳门", "0", "0", "MO", 1},
    {"美国", "加利福尼亚", "0", "谷歌云", "US", 4},
    {"美国", "弗吉尼亚", "0", "亚马逊", "US", 4},
    {"美国", "0", "0", "0", "US", 3},
    {"日本", "东京都", "东京", "0", "JP", 2},
    {"韩国", "首尔", "0", "0", "KR", 2},
    {"新加坡", "0", "0", "0", "SG", 2},
    {"德国", "黑森州", "法兰克福", "0", "DE", 2},
    {"英国", "英格兰", "伦敦", "0", "GB", 2},
    {"荷兰", "北荷兰省", "阿姆斯特丹", "0", "NL", 1},
    {"俄罗斯", "莫斯科", "0", "0", "RU", 1},
    {"印度", "0", "0", "0", "IN", 1},
    {"巴西", "0", "0", "0", "BR", 1},
};

// Only structure 2 gets the country|0|province|city|isp form. Every other value gets the
// five-field form that ends in the code.
std::string place_text(const Place& p, int structure) {
    const std::string sep = "|";
    if (structure == 2) return std::string(p.country) + sep + "0" + sep + p.province + sep + p.city + sep + p.isp;
    return std::string(p.country) + sep + p.province + sep + p.city + sep + p.isp + sep + p.code;
}

std::string v4_text(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
}

// Writes all eight groups in lowercase hex without leading zeros and never shortens them with
// "::". For example, 2000::1 comes out as 2000:0:0:0:0:0:0:1, which inet_pton reads back. At most
// 39 characters are written.
std::string v6_text(u128 v) {
    char buf[64];
    std::size_t n = 0;
    for (int g = 7; g >= 0; --g) {
        n += static_cast<std::size_t>(std::snprintf(buf + n, sizeof buf - n, g == 7 ? "%x" : ":%x",
                                                    static_cast<unsigned>((v >> (16 * g)) & 0xFFFF)));
    }
    return std::string(buf, n);
}

// Matches 10/8, 127/8, 192.168/16, 172.16/12 (top 12 bits 0xAC1, covering 172.16 to 172.31) and
// 169.254/16.
bool v4_private(std::uint32_t v) {
    return (v >> 24) == 10 || (v >> 24) == 127 || (v >> 16) == 0xC0A8 || (v >> 20) == 0xAC1 || (v >> 16) == 0xA9FE;
}

}  // namespace

XdbLayout synthetic_layout(bool ipv6, std::size_t ranges, int structure, std::uint32_t created_at, std::uint64_t seed) {
    // Zero ranges is treated as one range that covers the whole space.
    if (ranges == 0) ranges = 1;
    XdbLayout layout;
    layout.structure = structure;
    layout.ip_version = ipv6 ? 6 : 4;
    layout.created_at = created_at;
    std::mt19937_64 rng(seed);

    // Cut points: the starts of ranges 2..N, distinct and ascending.
    std::vector<u128> starts;
    starts.reserve(ranges);
    const u128 max = ipv6 ? ~u128{0} : u128{0xFFFFFFFFu};
    if (!ipv6 && ranges > (std::size_t{1} << 31)) ranges = std::size_t{1} << 31;
    // Draws the missing count, then sorts and removes duplicates, and repeats until there are
    // ranges-1 distinct non-zero starts. Zero is skipped because it is added as the first start
    // below.
    while (starts.size() < ranges - 1) {
        const std::size_t want = ranges - 1 - starts.size();
        for (std::size_t i = 0; i < want; ++i) {
            u128 v;
            if (ipv6) {
                v = (u128{rng()} << 64) | rng();
                // Most of the allocated space lies in 2000::/4 (global unicast).
                if (rng() % 10 < 8) v = (v >> 4) | (u128{2} << 124);
            } else {
                v = rng() & 0xFFFFFFFFu;
            }
            if (v != 0) starts.push_back(v);
        }
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    // With 0 first, each range ends one below the next start and the last ends at max, so the
    // ranges cover the space with no gaps or overlaps. For example, IPv4 starts {0, 100, 5000}
    // give 0–99, 100–4999 and 5000–4294967295.
    starts.insert(starts.begin(), u128{0});

    int total_weight = 0;
    for (const Place& p : PLACES) total_weight += p.weight;
    std::vector<std::string> texts;
    for (const Place& p : PLACES) texts.push_back(place_text(p, structure));
    const std::string lan = structure == 2 ? "0|0|0|内网IP|内网IP" : "0|0|0|内网IP|0";
    const std::string reserved = structure == 2 ? "Reserved|Reserved|Reserved|0|0" : "Reserved|0|0|0|0";

    layout.ranges.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const u128 s = starts[i];
        const u128 e = i + 1 < starts.size() ? starts[i + 1] - 1 : max;
        std::string region;
        // Only the range's start decides whether it is private or reserved.
        if (!ipv6 && v4_private(static_cast<std::uint32_t>(s))) {
            region = lan;
        } else if ((!ipv6 && (s >> 28) >= 0xE) || (ipv6 && (s >> 120) >= 0xFC)) {
            region = reserved;
        } else {
            // Weighted pick. For example, with the first weights 9 and 8, pick 10 subtracts 9 to
            // leave 1, which is below 8, so k = 1. Because these draws follow the cut-point draws,
            // a seed gives the same regions only with the same ranges and family.
            int pick = static_cast<int>(rng() % static_cast<std::uint64_t>(total_weight));
            std::size_t k = 0;
            while (pick >= PLACES[k].weight) pick -= PLACES[k++].weight;
            region = texts[k];
        }
        if (ipv6)
            layout.ranges.push_back({v6_text(s), v6_text(e), std::move(region)});
        else
            layout.ranges.push_back(
                {v4_text(static_cast<std::uint32_t>(s)), v4_text(static_cast<std::uint32_t>(e)), std::move(region)});
    }
    return layout;
}

// First splits every range into per-bucket pieces, keyed by the top 16 address bits. It then
// writes the distinct region texts, then the segment entries while filling in the vector index,
// and writes the header last.
std::vector<std::uint8_t> build_xdb(const XdbLayout& layout) {
    std::size_t width = 0;
    std::vector<Piece> pieces;
    for (const Range& r : layout.ranges) {
        const Address s = parse_address(r.start);
        const Address e = parse_address(r.end);
        // The first range fixes the width, and every later range must match it.
        if (s.width != e.width || (width != 0 && width != s.width))
            throw std::invalid_argument("ranges of mixed address families");
        if (s.value > e.value) throw std::invalid_argument("range start after end: " + r.start);
        if (r.region.size() > 0xFFFF) throw std::invalid_argument("region text longer than 65535 bytes");
        width = s.width;
        const int low_bits = static_cast<int>(width * 8 - 16);
        const u128 low_mask = (u128{1} << low_bits) - 1;
        u128 cur = s.value;
        for (;;) {
            const u128 bucket_last = cur | low_mask;
            const u128 piece_end = std::min(e.value, bucket_last);
            pieces.push_back({cur, piece_end, &r.region});
            if (piece_end == e.value) break;
            cur = piece_end + 1;
        }
    }
    // Ordering by start keeps every bucket's entries contiguous and ascending even if the layout's
    // ranges are out of order. A stable sort keeps ties in input order.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });

    std::vector<std::uint8_t> out(HEADER + VECTOR, 0);

    // Region texts, each distinct text once.
    std::map<std::string, std::uint32_t> data_offset;
    for (const Piece& p : pieces) {
        // An empty region writes no bytes and is stored as length 0 with pointer 0. A repeated
        // text reuses the offset of its first copy.
        if (p.region->empty() || data_offset.count(*p.region)) continue;
        data_offset.emplace(*p.region, offset32(out.size()));
        out.insert(out.end(), p.region->begin(), p.region->end());
    }

    // Segment index, bucket by bucket in ascending order.
    const std::size_t entry_size = width * 2 + 6;
    const std::size_t index_start = out.size();
    const int shift = static_cast<int>(width * 8 - 16);
    for (const Piece& p : pieces) {
        const std::size_t bucket = static_cast<std::size_t>(p.start >> shift);
        const std::size_t at = out.size();
        append_address(out, p.start, width);
        append_address(out, p.end, width);
        const std::uint32_t ptr = p.region->empty() ? 0 : data_offset.at(*p.region);
        append_u16(out, static_cast<std::uint32_t>(p.region->size()));
        append_u32(out, ptr);
        const std::size_t vec = HEADER + bucket * 8;
        // A start pointer of 0 means the bucket has no entry yet, since no entry can sit at offset
        // 0. The first piece of the bucket sets the start, and each later piece moves the end
        // pointer just past its own entry.
        if (get_u32(out, vec) == 0) put_u32(out, vec, offset32(at));
        put_u32(out, vec + 4, offset32(at + entry_size));
    }
    const std::size_t index_end = out.size();

    // All header fields are little-endian at fixed offsets. Without pieces, both segment index
    // pointers stay 0.
    put_u16(out, 0, static_cast<std::uint16_t>(layout.structure));
    put_u16(out, 2, 1);  // index policy: vector index
    put_u32(out, 4, layout.created_at);
    put_u32(out, 8, pieces.empty() ? 0 : offset32(index_start));
    put_u32(out, 12, pieces.empty() ? 0 : offset32(index_end));
    put_u16(out, 16, static_cast<std::uint16_t>(layout.ip_version));
    put_u16(out, 18, 4);  // run-time pointer width
    return out;
}

void write_xdb(const std::filesystem::path& path, const XdbLayout& layout) { write_bytes(path, build_xdb(layout)); }

// Exceptions are turned on before open, so a failed open, write or close throws
// std::ios_base::failure.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f;
    f.exceptions(std::ios::failbit | std::ios::badbit);
    f.open(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
}

void put_u16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    if (offset + 2 > bytes.size()) throw std::out_of_range("put_u16 past the end");
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    if (offset + 4 > bytes.size()) throw std::out_of_range("put_u32 past the end");
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get_u16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    if (offset + 2 > bytes.size()) throw std::out_of_range("get_u16 past the end");
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    if (offset + 4 > bytes.size()) throw std::out_of_range("get_u32 past the end");
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + i];
    return v;
}

// For example, bucket (1, 2) is entry 258, at 256 + 258 × 8 = 2320.
std::size_t vector_entry_offset(unsigned b0, unsigned b1) {
    return HEADER + (static_cast<std::size_t>(b0) * 256 + b1) * 8;
}

// If the bucket's start pointer is 0 (no entries), the result is just i × entry_size.
std::size_t segment_entry_offset(const std::vector<std::uint8_t>& bytes, unsigned b0, unsigned b1, std::size_t i,
                                 std::size_t entry_size) {
    return get_u32(bytes, vector_entry_offset(b0, b1)) + i * entry_size;
}

}  // namespace orvenlix::xdb::testing
