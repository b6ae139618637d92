#include "app_xdb/xdb_searcher.h"

#include "app_xdb/utf8.h"

#include "app_xdb/dotted_decimal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "app_xdb/ip_address.h"

namespace orvenlix::xdb {

namespace detail {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
std::size_t _huge_round(std::size_t n) noexcept { return (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
}  // namespace

template <>
std::uint8_t* HugePageAllocator<std::uint8_t>::allocate(std::size_t n) {
    if (n < HUGE_PAGE) return static_cast<std::uint8_t*>(::operator new(n));
    const std::size_t size = _huge_round(n);
    // Over-allocate by one huge page to align the start, then give back the slack.
    void* raw = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + HUGE_PAGE - 1) & ~static_cast<std::uintptr_t>(HUGE_PAGE - 1);
    if (aligned > base) ::munmap(raw, aligned - base);
    const std::size_t tail = (base + size + HUGE_PAGE) - (aligned + size);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint; failure is harmless
    return reinterpret_cast<std::uint8_t*>(aligned);
}

template <>
void HugePageAllocator<std::uint8_t>::deallocate(std::uint8_t* p, std::size_t n) noexcept {
    if (n < HUGE_PAGE)
        ::operator delete(p);
    else
        ::munmap(p, _huge_round(n));
}

}  // namespace detail

namespace {

constexpr std::size_t VECTOR_INDEX_OFFSET = HEADER_INFO_LENGTH;
constexpr std::size_t MIN_FILE_SIZE = HEADER_INFO_LENGTH + VECTOR_INDEX_LENGTH;

[[noreturn]] void _out_of_range(std::size_t offset, std::size_t width, std::size_t size) {
    throw std::out_of_range("xdb read of " + std::to_string(width) + " bytes at offset " + std::to_string(offset) +
                            " passes the end of " + std::to_string(size) + " bytes");
}

// Length of the Unicode white-space character (the set the log parser trims) at the start
// of [p, end), or 0.
[[gnu::always_inline]] inline std::size_t _space_at_front(const unsigned char* p, const unsigned char* end) noexcept {
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 0) return 0;
    const unsigned char c = p[0];
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
    if (c == 0xC2) return n >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    if (n < 3) return 0;
    if (c == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    if (c == 0xE2) {
        if (p[1] == 0x80) return (p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
        return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    }
    if (c == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    return 0;
}

// Length of the white-space character that ends [begin, p), or 0.
[[gnu::always_inline]] inline std::size_t _space_at_back(const unsigned char* begin, const unsigned char* p) noexcept {
    const std::size_t n = static_cast<std::size_t>(p - begin);
    if (n == 0) return 0;
    const unsigned char c = p[-1];
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
    if (n >= 2 && p[-2] == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    if (n >= 3 && _space_at_front(p - 3, p) == 3) return 3;
    return 0;
}

std::string_view _trim(std::string_view s) noexcept {
    auto* b = reinterpret_cast<const unsigned char*>(s.data());
    auto* e = b + s.size();
    while (std::size_t k = _space_at_front(b, e)) b += k;
    while (std::size_t k = _space_at_back(b, e)) e -= k;
    return {reinterpret_cast<const char*>(b), static_cast<std::size_t>(e - b)};
}

// Length of the valid UTF-8 sequence at the start of [p, end), or 0 when the bytes there
// begin no valid sequence.
[[gnu::always_inline]] inline std::size_t _utf8_seq(const unsigned char* p, const unsigned char* end) noexcept {
    return utf8::sequence(p, static_cast<std::size_t>(end - p));
}

bool _valid_utf8(std::string_view s) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t k = _utf8_seq(p, end);
        if (k == 0) return false;
        p += k;
    }
    return true;
}

// The text with every byte that begins no valid UTF-8 sequence dropped. A continuation
// byte never begins a sequence, so dropping byte by byte removes each invalid sequence.
std::string _drop_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p != end) {
        const std::size_t k = _utf8_seq(p, end);
        if (k == 0) {
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), k);
        p += k;
    }
    return out;
}

std::string _decode(std::string_view raw) {
    if (_valid_utf8(raw)) return std::string(raw);
    return _drop_invalid_utf8(raw);
}

// Bytes that can begin (bit 1) or end (bit 2) a white-space character.
constexpr auto SPACE_EDGE = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0x1Fu, 0x20u}) t[c] = 3;
    for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) t[c] |= 1;
    for (unsigned c = 0x80; c <= 0x8A; ++c) t[c] |= 2;
    for (unsigned c : {0x9Fu, 0xA0u, 0xA8u, 0xA9u, 0xAFu}) t[c] |= 2;
    return t;
}();

// Sets `out` (empty on entry) to the normalised field: "0" and "-1" as stored mean not
// known; anything else is trimmed.
void _set_field(std::string& out, std::string_view f) {
    const std::size_t n = f.size();
    if (n == 0 || (n == 1 && f[0] == '0') || (n == 2 && f[0] == '-' && f[1] == '1')) return;
    auto* b = reinterpret_cast<const unsigned char*>(f.data());
    // append: `out` is empty, and appending skips assign's overlap handling.
    if ((SPACE_EDGE[b[0]] & 1) == 0 && (SPACE_EDGE[b[n - 1]] & 2) == 0)
        out.append(f.data(), n);
    else
        out.append(_trim(f));
}

XdbFields _fields_of(const std::string_view (&f)[5], std::uint32_t structure) {
    XdbFields r;
    if (structure <= static_cast<std::uint32_t>(XDB_STRUCTURE_20)) {
        _set_field(r.country, f[0]);
        _set_field(r.province, f[2]);
        _set_field(r.city, f[3]);
        _set_field(r.isp, f[4]);
    } else {
        _set_field(r.country, f[0]);
        _set_field(r.province, f[1]);
        _set_field(r.city, f[2]);
        _set_field(r.isp, f[3]);
        _set_field(r.country_code, f[4]);
    }
    return r;
}

// Splits a text at "|" into its first five fields (missing ones stay empty), checking on the
// way that it is valid UTF-8 up to the fifth separator. False at an invalid sequence.
// Dropping invalid bytes never adds or removes a "|", so what follows the fifth separator
// cannot change the fields and is not examined.
bool _split_valid(std::string_view region, std::string_view (&f)[5]) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(region.data());
    auto* end = p + region.size();
    auto* field = p;
    std::size_t count = 0;
    auto view = [](const unsigned char* a, const unsigned char* b) {
        return std::string_view(reinterpret_cast<const char*>(a), static_cast<std::size_t>(b - a));
    };
    while (p < end) {
        if (*p < 0x80) {
            if (*p == '|') {
                f[count++] = view(field, p);
                field = ++p;
                if (count == 5) return true;
            } else {
                ++p;
            }
            continue;
        }
        // Fast path of the common three-byte character (not E0 or ED, whose second byte
        // has a narrower range).
        const unsigned c = *p;
        if (c - 0xE1u < 0xFu && c != 0xED && end - p >= 3) {
            if (((p[1] & 0xC0) | ((p[2] & 0xC0) << 8)) != 0x8080) return false;
            p += 3;
            continue;
        }
        const std::size_t k = _utf8_seq(p, end);
        if (k == 0) return false;
        p += k;
    }
    f[count] = view(field, end);
    return true;
}

XdbFields _normalize_raw(std::string_view raw, std::uint32_t structure) {
    std::string_view f[5];
    if (_split_valid(raw, f)) return _fields_of(f, structure);
    const std::string decoded = _drop_invalid_utf8(raw);
    std::string_view g[5];
    _split_valid(decoded, g);
    return _fields_of(g, structure);
}

// Little-endian 32-bit value at p (the caller has checked the bounds).
[[gnu::always_inline]] inline std::uint32_t _le32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// parse_ip's strict dotted decimal into out[0..3]; once the first two numbers are read,
// the vector index entry they select (in the index that starts at vector_index) is
// prefetched, so that its cache miss overlaps the rest of the parse.
bool _parse_dotted_fetching(std::string_view text, std::uint8_t* out, const std::uint8_t* vector_index) noexcept {
    std::uint32_t v;
    if (!parse_dotted(text, v, [&](std::uint32_t first_two) {
            __builtin_prefetch(vector_index + static_cast<std::size_t>(first_two >> 8) * 2048 + (first_two & 0xFF) * 8);
        }))
        return false;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return true;
}

u128 _stored_value(const std::uint8_t* p, std::size_t n) noexcept {
    u128 v = 0;
    if (n == IPV4_BYTE_NUM) {
        for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

XdbFields normalize_region(std::string_view region, std::uint32_t structure) {
    return _normalize_raw(region, structure);
}

XdbSearcher::XdbSearcher(std::string db_path) : db_path_(std::move(db_path)) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(db_path_);
    if (!fs::is_regular_file(path, ec)) throw XdbError("xdb 文件不存在：" + db_path_);
    const std::uintmax_t size = fs::file_size(path);
    if (size < MIN_FILE_SIZE)
        throw XdbError("xdb 文件过小或已损坏：" + db_path_ + "（" + std::to_string(size) + " 字节）");

    const int fd = ::open(db_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category(), db_path_);
    bytes_.resize(static_cast<std::size_t>(size));  // in huge pages when large
    std::size_t got = 0;
    while (got < bytes_.size()) {
        const ssize_t n = ::read(fd, bytes_.data() + got, bytes_.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::system_category(), db_path_);
        }
        if (n == 0) break;  // the file shrank since its size was taken
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes_.resize(got);
    _init();
}

XdbSearcher::XdbSearcher(std::string db_path, const std::uint8_t* data, std::size_t size)
    : db_path_(std::move(db_path)) {
    bytes_.resize(size);
    if (size > 0) std::memcpy(bytes_.data(), data, size);
    _init();
}

namespace detail {
XdbSearcher open_in_memory(std::string db_path, const std::uint8_t* data, std::size_t size) {
    return XdbSearcher(std::move(db_path), data, size);
}
}  // namespace detail

std::uint64_t XdbSearcher::checksum() const noexcept {
    // FNV-1a over 8-byte little-endian words, then the tail byte by byte.
    constexpr std::uint64_t PRIME = 0x100000001B3ULL;
    std::uint64_t h = 0xCBF29CE484222325ULL;
    const std::size_t n = bytes_.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, bytes_.data() + i, 8);  // (one load)
        } else {
            for (std::size_t k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(bytes_[i + k]) << (8 * k);
        }
        h = (h ^ word) * PRIME;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ bytes_[i]) * PRIME;
    return h;
}

std::size_t XdbSearcher::index_end() const noexcept {
    std::size_t end = header_.end_index_ptr;
    if (bytes_.size() < VECTOR_INDEX_OFFSET + VECTOR_INDEX_LENGTH) return end;
    for (std::size_t bucket = 0; bucket < VECTOR_INDEX_ROWS * VECTOR_INDEX_COLS; ++bucket)
        end = std::max<std::size_t>(end, _u32(VECTOR_INDEX_OFFSET + bucket * VECTOR_INDEX_SIZE + 4));
    return end;
}

void XdbSearcher::_init() {
    // A file that shrank while it was read is refused like one that was too small.
    if (bytes_.size() < MIN_FILE_SIZE)
        throw XdbError("xdb 文件过小或已损坏：" + db_path_ + "（" + std::to_string(bytes_.size()) + " 字节）");
    header_ = XdbHeader(bytes_.data(), HEADER_INFO_LENGTH);
    std::uint32_t family = 0;
    if (header_.version == static_cast<std::uint32_t>(XDB_STRUCTURE_20))
        family = XDB_IPV4_ID;
    else if (header_.version == static_cast<std::uint32_t>(XDB_STRUCTURE_30))
        family = header_.ip_version;
    else
        throw XdbError("不支持的 xdb 结构版本：" + std::to_string(header_.version));
    if (family == static_cast<std::uint32_t>(XDB_IPV4_ID)) {
        ip_version_ = XDB_IPV4_ID;
        byte_num_ = IPV4_BYTE_NUM;
        index_size_ = IPV4_INDEX_SIZE;
    } else if (family == static_cast<std::uint32_t>(XDB_IPV6_ID)) {
        ip_version_ = XDB_IPV6_ID;
        byte_num_ = IPV6_BYTE_NUM;
        index_size_ = IPV6_INDEX_SIZE;
    } else {
        throw XdbError("不支持的 IP 版本标识：" + std::to_string(header_.ip_version));
    }
    // Every lookup reads byte_num_-wide addresses from index_size_-wide entries.
    assert(index_size_ == 2 * byte_num_ + 6);
}

std::uint32_t XdbSearcher::_u32(std::size_t offset) const {
    const std::size_t size = bytes_.size();
    if (offset > size || size - offset < 4) _out_of_range(offset, 4, size);
    const std::uint8_t* p = bytes_.data() + offset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t XdbSearcher::_u16(std::size_t offset) const {
    const std::size_t size = bytes_.size();
    if (offset > size || size - offset < 2) _out_of_range(offset, 2, size);
    const std::uint8_t* p = bytes_.data() + offset;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Compares the address (network order) with the stored address at `offset`: <0, 0, >0.
int XdbSearcher::_compare(const std::uint8_t* ip, std::size_t offset) const {
    if (byte_num_ == IPV4_BYTE_NUM) {
        const std::uint32_t stored = _u32(offset);
        const std::uint32_t value = (static_cast<std::uint32_t>(ip[0]) << 24) |
                                    (static_cast<std::uint32_t>(ip[1]) << 16) |
                                    (static_cast<std::uint32_t>(ip[2]) << 8) | ip[3];
        return value < stored ? -1 : (value > stored ? 1 : 0);
    }
    const std::size_t size = bytes_.size();
    if (offset <= size && size - offset >= IPV6_BYTE_NUM) {
        // Two big-endian 64-bit halves compare as the 16 bytes do.
        std::uint64_t a[2], b[2];
        std::memcpy(a, ip, 16);
        std::memcpy(b, bytes_.data() + offset, 16);
        const std::uint64_t a0 = __builtin_bswap64(a[0]), b0 = __builtin_bswap64(b[0]);
        if (a0 != b0) return a0 < b0 ? -1 : 1;
        const std::uint64_t a1 = __builtin_bswap64(a[1]), b1 = __builtin_bswap64(b[1]);
        return a1 < b1 ? -1 : (a1 > b1 ? 1 : 0);
    }
    // A stored IPv6 address cut by the end of the bytes compares as the bytes that exist;
    // a proper prefix orders before the whole address.
    const std::size_t avail = offset >= size ? 0 : std::min<std::size_t>(IPV6_BYTE_NUM, size - offset);
    const int c = avail == 0 ? 0 : std::memcmp(ip, bytes_.data() + offset, avail);
    if (c != 0) return c;
    return avail < IPV6_BYTE_NUM ? 1 : 0;
}

std::string_view XdbSearcher::_region(std::size_t length, std::size_t pointer) const noexcept {
    const std::size_t size = bytes_.size();
    if (pointer >= size) return {};
    const std::size_t n = std::min(length, size - pointer);
    return {reinterpret_cast<const char*>(bytes_.data() + pointer), n};
}

std::string_view XdbSearcher::_locate(const std::uint8_t* ip) const {
    const std::size_t n = byte_num_;
    const std::size_t s = index_size_;
    const std::size_t vec =
        VECTOR_INDEX_OFFSET + static_cast<std::size_t>(ip[0]) * 2048 + static_cast<std::size_t>(ip[1]) * 8;
    const std::uint32_t start = _u32(vec);
    const std::uint32_t end = _u32(vec + 4);
    if (start == 0 || end == 0 || end < start) return {};
    const std::int64_t count = static_cast<std::int64_t>((end - start) / s);
    // A bucket's run of entries is short: fetch all its cache lines at once rather than one
    // after the other as the binary search reaches them. Longer runs get the two possible
    // next probes fetched while the current one is compared.
    const bool whole = end <= bytes_.size() && end - start <= 2048;
    if (whole) {
        for (std::size_t line = start & ~std::size_t{63}; line < end; line += 64)
            __builtin_prefetch(bytes_.data() + line);
        // IPv4 in a bucket that lies wholly inside the bytes: the same probes, with the
        // address as one number and unchecked reads (every entry ends before `end`).
        if (n == IPV4_BYTE_NUM) {
            const std::uint32_t value = (static_cast<std::uint32_t>(ip[0]) << 24) |
                                        (static_cast<std::uint32_t>(ip[1]) << 16) |
                                        (static_cast<std::uint32_t>(ip[2]) << 8) | ip[3];
            const std::uint8_t* const entries = bytes_.data() + start;
            std::int64_t lo = 0;
            std::int64_t hi = count - 1;
            while (lo <= hi) {
                const std::int64_t mid = (lo + hi) / 2;
                const std::uint8_t* e = entries + static_cast<std::size_t>(mid) * s;
                // Both bounds are compared before moving: selects instead of two
                // hard-to-predict branches.
                const bool below = value < _le32(e);
                const bool above = value > _le32(e + 4);
                if (!below && !above) {
                    const std::uint16_t length = static_cast<std::uint16_t>(e[8] | (e[9] << 8));
                    if (length == 0) return {};
                    return _region(length, _le32(e + 10));
                }
                hi = below ? mid - 1 : hi;
                lo = below ? lo : mid + 1;
            }
            return {};
        }
    }
    std::int64_t lo = 0;
    std::int64_t hi = count - 1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        const std::size_t p = start + static_cast<std::size_t>(mid) * s;
        if (!whole && end <= bytes_.size()) {
            __builtin_prefetch(bytes_.data() + start + static_cast<std::size_t>((lo + mid - 1) / 2) * s);
            __builtin_prefetch(bytes_.data() + start + static_cast<std::size_t>((mid + 1 + hi) / 2) * s);
        }
        if (_compare(ip, p) < 0) {
            hi = mid - 1;
        } else if (_compare(ip, p + n) > 0) {
            lo = mid + 1;
        } else {
            const std::uint16_t length = _u16(p + 2 * n);
            const std::uint32_t pointer = _u32(p + 2 * n + 2);
            if (length == 0) return {};
            return _region(length, pointer);
        }
    }
    return {};
}

std::string XdbSearcher::search(std::string_view ip) const {
    const IpBytes addr = parse_ip(_trim(ip));
    if (addr.len != byte_num_ || addr.len == 0) return {};
    const std::string_view raw = _locate(addr.b.data());
    if (raw.empty()) return {};
    return _decode(raw);
}

XdbFields XdbSearcher::search_fields(std::string_view ip) const {
    const std::string_view raw = search_raw(ip);
    if (raw.empty()) return {};
    return fields_of(raw);
}

std::string_view XdbSearcher::search_raw(std::string_view ip) const {
    const std::string_view text = _trim(ip);
    IpBytes addr;
    if (byte_num_ == IPV4_BYTE_NUM) {
        // Only a dotted-decimal text can name an IPv4 address; its vector index entry is
        // requested as soon as the first two numbers are known.
        const std::uint8_t* vector_index = bytes_.data() + VECTOR_INDEX_OFFSET;
        if (!_parse_dotted_fetching(text, addr.b.data(), vector_index)) return {};
        addr.len = IPV4_BYTE_NUM;
    } else {
        addr = parse_ip(text);
        if (addr.len != byte_num_ || addr.len == 0) return {};
    }
    return _locate(addr.b.data());
}

XdbFields XdbSearcher::fields_of(std::string_view raw) const {
    // An empty decoded text normalises to five empty fields, as "nothing found" does.
    return _normalize_raw(raw, header_.version);
}

std::vector<XdbSegment> XdbSearcher::iter_segments(std::string_view start_text, std::string_view end_text) const {
    std::vector<XdbSegment> result;
    const IpBytes a = parse_ip(start_text);
    const IpBytes b = parse_ip(end_text);
    const std::size_t n = byte_num_;
    const std::size_t s = index_size_;
    if (n == 0 || a.len != n || b.len != n) return result;
    if (std::memcmp(a.b.data(), b.b.data(), n) > 0) return result;
    const std::size_t k0 = static_cast<std::size_t>(a.b[0]) * 256 + a.b[1];
    const std::size_t k1 = static_cast<std::size_t>(b.b[0]) * 256 + b.b[1];
    std::vector<XdbSegment> bucket;
    for (std::size_t k = k0; k <= k1; ++k) {
        const std::uint32_t start = _u32(VECTOR_INDEX_OFFSET + k * VECTOR_INDEX_SIZE);
        const std::uint32_t end = _u32(VECTOR_INDEX_OFFSET + k * VECTOR_INDEX_SIZE + 4);
        if (start == 0 || end == 0 || end <= start) continue;
        const std::int64_t count = static_cast<std::int64_t>((end - start) / s);
        if (count == 0) continue;
        std::int64_t lo = 0;
        std::int64_t hi = count - 1;
        std::int64_t found = -1;
        while (lo <= hi) {
            const std::int64_t mid = (lo + hi) / 2;
            if (_compare(b.b.data(), start + static_cast<std::size_t>(mid) * s) >= 0) {
                found = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        bucket.clear();
        for (std::int64_t i = found; i >= 0; --i) {
            const std::size_t p = start + static_cast<std::size_t>(i) * s;
            if (_compare(a.b.data(), p + n) > 0) break;
            const std::uint16_t length = _u16(p + 2 * n);
            if (length == 0) continue;
            const std::uint32_t pointer = _u32(p + 2 * n + 2);
            // The data length lies after both addresses, so they are inside the bytes.
            XdbSegment seg;
            seg.start = _stored_value(bytes_.data() + p, n);
            seg.end = _stored_value(bytes_.data() + p + n, n);
            seg.fields = _normalize_raw(_region(length, pointer), header_.version);
            bucket.push_back(std::move(seg));
        }
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) result.push_back(std::move(*it));
    }
    return result;
}

std::string XdbSearcher::describe() const {
    const std::size_t slash = db_path_.rfind('/');
    const std::string name = slash == std::string::npos ? db_path_ : db_path_.substr(slash + 1);
    char size[64];
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(bytes_.size()) / 1048576.0);
    return name + "（" + (ip_version_ == XDB_IPV4_ID ? "IPv4" : "IPv6") + "，构建于 " + header_.created_at_text() +
           "，" + size + " MB）";
}

void XdbSearcher::close() { decltype(bytes_)().swap(bytes_); }

}  // namespace orvenlix::xdb
