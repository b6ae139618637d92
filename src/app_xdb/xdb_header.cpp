/*
 * Decodes the xdb header from its first 20 bytes as little-endian fields, whatever the host order,
 * and renders them as text; to_string goes through created_at_text, so a time that cannot be
 * converted shows as "-" there too.
 */
#include "app_xdb/xdb_header.h"

#include <ctime>

namespace orvenlix::xdb {

namespace {

// Built byte by byte, low byte first, so the input needs no alignment.
std::uint32_t _u16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

std::uint32_t _u32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

XdbHeader::XdbHeader(const std::uint8_t* bytes, std::size_t size) {
    // Checked before any read: the last field, at offset 18, ends at byte 20.
    if (size < 20) throw std::invalid_argument("xdb header needs at least 20 bytes");
    version = _u16(bytes);
    index_policy = _u16(bytes + 2);
    created_at = _u32(bytes + 4);
    start_index_ptr = _u32(bytes + 8);
    end_index_ptr = _u32(bytes + 12);
    ip_version = _u16(bytes + 16);
    runtime_ptr_bytes = _u16(bytes + 18);
}

std::string XdbHeader::created_at_text() const {
    const std::time_t t = static_cast<std::time_t>(created_at);
    std::tm tm{};
    // Converted in the process's time zone; a null result gives "-".
    if (localtime_r(&t, &tm) == nullptr) return "-";
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // strftime returns 0 when the text does not fit in buf.
    if (n == 0) return "-";
    return std::string(buf, n);
}

std::string XdbHeader::to_string() const {
    return "XdbHeader(version=" + std::to_string(version) + ", ip_version=" + std::to_string(ip_version) +
           ", created_at=" + created_at_text() + ", index=[" + std::to_string(start_index_ptr) + ", " +
           std::to_string(end_index_ptr) + "])";
}

}  // namespace orvenlix::xdb
