// The xdb file format's constants, its 256-byte header record and the error raised when a
// file cannot be opened as an xdb database. Plain values; any thread. The header's
// constructor throws std::invalid_argument for fewer than 20 bytes; nothing else throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvenlix::xdb {

inline constexpr std::size_t HEADER_INFO_LENGTH = 256;
inline constexpr std::size_t VECTOR_INDEX_ROWS = 256;
inline constexpr std::size_t VECTOR_INDEX_COLS = 256;
inline constexpr std::size_t VECTOR_INDEX_SIZE = 8;
inline constexpr std::size_t VECTOR_INDEX_LENGTH = VECTOR_INDEX_ROWS * VECTOR_INDEX_COLS * VECTOR_INDEX_SIZE;
// The segment index and the region texts start past the header and the vector index.
static_assert(HEADER_INFO_LENGTH + VECTOR_INDEX_LENGTH == 524544);
inline constexpr int XDB_STRUCTURE_20 = 2;
inline constexpr int XDB_STRUCTURE_30 = 3;
inline constexpr int XDB_IPV4_ID = 4;
inline constexpr int XDB_IPV6_ID = 6;
inline constexpr std::size_t IPV4_BYTE_NUM = 4;
inline constexpr std::size_t IPV6_BYTE_NUM = 16;
inline constexpr std::size_t IPV4_INDEX_SIZE = 14;
inline constexpr std::size_t IPV6_INDEX_SIZE = 38;

// A file that is missing, too small, or of an unsupported structure or address family.
// Raised only when a file is opened.
class XdbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XdbHeader {
    std::uint32_t version = 0;
    std::uint32_t index_policy = 0;
    std::uint32_t created_at = 0;
    std::uint32_t start_index_ptr = 0;
    std::uint32_t end_index_ptr = 0;
    std::uint32_t ip_version = 0;
    std::uint32_t runtime_ptr_bytes = 0;

    XdbHeader() = default;
    // Decodes the fields from the first 256 bytes of `bytes`; std::invalid_argument when
    // size < 20.
    XdbHeader(const std::uint8_t* bytes, std::size_t size);

    // Build time as local time "%Y-%m-%d %H:%M:%S", or "-" when it cannot be converted.
    std::string created_at_text() const;
    // "XdbHeader(version=%d, ip_version=%d, created_at=%s, index=[%d, %d])"
    std::string to_string() const;
};

}  // namespace orvenlix::xdb
