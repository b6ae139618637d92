// Fuzz harness of the xdb reader. The input is laid out as a file twice: at offset 0 (so it
// supplies the header and the first vector index entries) and again just past the vector
// index (so that pointers of 524,544 and more reach it); zeros fill the gap. Lookups may
// only return results or throw std::out_of_range; opening may only throw XdbError.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app_xdb/ip_address.h"
#include "app_xdb/xdb_searcher.h"
#include "app_xdb/xdb_searcher_internal.h"

namespace {

using namespace orvenlix::xdb;

// Aborts unless the lead and continuation bytes are well formed: below 0x80 is one byte, 0xC2 to
// 0xDF two, 0xE0 to 0xEF three, and 0xF0 or above four. A stray continuation byte or 0xC0/0xC1
// aborts, as does a sequence that runs past the end or a following byte not of the form 10xxxxxx.
void check_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c >= 0x80 && c < 0xC2) std::abort();
        if (i + n > s.size()) std::abort();
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) std::abort();
        i += n;
    }
}

std::string v4_text(const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// Eight lowercase hex groups without leading zeros or "::" compression, e.g. bytes 0x20 0x01 give
// the group "2001"; the longest text is 39 characters, within the 48-byte buffer.
std::string v6_text(const std::uint8_t* b) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5],
                  b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11], b[12] << 8 | b[13], b[14] << 8 | b[15]);
    return buf;
}

// Each form of lookup has its own try, so an out_of_range from search still lets search_fields
// run; every text either returns must be UTF-8.
void lookup(const XdbSearcher& s, const std::string& ip) {
    try {
        check_utf8(s.search(ip));
    } catch (const std::out_of_range&) {}
    try {
        const XdbFields f = s.search_fields(ip);
        check_utf8(f.country + f.province + f.city + f.isp + f.country_code);
    } catch (const std::out_of_range&) {}
}

void segments(const XdbSearcher& s, const std::string& a, const std::string& b) {
    try {
        (void)s.iter_segments(a, b);
    } catch (const std::out_of_range&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_ip(text);
    (void)is_ipv4(text);
    // Region normalisation of the raw bytes must give UTF-8 output for both argument values.
    check_utf8(normalize_region(text, 2).country);
    check_utf8(normalize_region(text, 3).country_code);

    constexpr std::size_t MIN = HEADER_INFO_LENGTH + VECTOR_INDEX_LENGTH;
    static std::vector<std::uint8_t> file;  // reused: fresh half-megabyte buffers are slow under ASan
    // Every byte is rewritten on each run: the first MIN are zeroed and then partly overwritten by
    // the input, and the tail of exactly size bytes gets the full input, so nothing from an
    // earlier input survives.
    file.resize(MIN + size);
    std::memset(file.data(), 0, MIN);
    // memcpy with a null pointer is undefined even for a zero length, and data may be null when
    // size is 0.
    if (size > 0) {
        std::memcpy(file.data(), data, size < MIN ? size : MIN);
        std::memcpy(file.data() + MIN, data, size);
    }
    try {
        XdbSearcher s = detail::open_in_memory("fuzz/ip2region.xdb", file);
        (void)s.describe();
        // Fixed addresses at the edges of both families, plus a spelling padded with a space and
        // non-ASCII bytes.
        static const char* FIXED[] = {
            "0.0.0.0", "0.0.0.1", "0.0.1.2",        "0.1.0.0", "0.0.255.255", "1.2.3.4", "255.255.255.255",
            "::",      "::1",     "::ffff:0.0.0.1", "0:1::",   "2001:db8::1", "ffff::",  " 0.0.0.9\xe3\x80\x80"};
        for (const char* ip : FIXED) lookup(s, ip);
        std::string mine4, mine6;
        // The input's last 4 and 16 bytes become addresses, so the fuzzer can steer lookups
        // towards records it has laid out.
        if (size >= 4) mine4 = v4_text(data + size - 4);
        if (size >= 16) mine6 = v6_text(data + size - 16);
        if (!mine4.empty()) lookup(s, mine4);
        if (!mine6.empty()) lookup(s, mine6);
        // Short inputs are also tried as address text themselves.
        if (size <= 64) lookup(s, std::string(text));
        segments(s, "0.0.0.0", "0.0.3.255");
        segments(s, "0.0.0.5", "0.0.0.5");
        segments(s, "::", "0:3::");
        segments(s, "::5", "::5");
        if (!mine4.empty()) {
            segments(s, mine4, mine4);
            // A range from mine4 to the end of its /16; the end is never below the start, since
            // only the last two bytes rise to 255.
            segments(s, mine4, std::to_string(data[size - 4]) + "." + std::to_string(data[size - 3]) + ".255.255");
        }
        if (!mine6.empty()) segments(s, mine6, mine6);
        // After close, lookups and segment walks may still only throw out_of_range, or XdbError,
        // which the outer catch takes.
        s.close();
        lookup(s, "0.0.0.1");
        lookup(s, "::1");
        segments(s, "0.0.0.0", "0.0.0.1");
    } catch (const XdbError&) {}
    return 0;
}
