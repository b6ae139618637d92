// Builds xdb files for tests, benchmarks and tools. Not part of the product.
// Any thread. Throws std::invalid_argument for an address text it cannot parse and
// std::ios_base::failure when a file cannot be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvenlix::xdb::testing {

// One stored range: both bounds as address texts (inclusive) and the raw region text.
// An empty region stores a data length of 0.
struct Range {
    std::string start;
    std::string end;
    std::string region;
};

struct XdbLayout {
    int structure = 3;             // header version field: 2 or 3 (or anything, for bad files)
    int ip_version = 4;            // header ip_version field (4 or 6, or anything)
    std::uint32_t created_at = 0;  // seconds since the epoch
    std::vector<Range> ranges;     // ascending, non-overlapping; a range may span buckets
};

// The file's bytes. Ranges that cross a two-byte prefix are split per bucket.
// Layout: header, vector index, region texts (each distinct text once), segment index.
// The address width comes from the ranges' addresses (all of one family); a file without
// ranges has only the header and an all-zero vector index.
std::vector<std::uint8_t> build_xdb(const XdbLayout& layout);
void write_xdb(const std::filesystem::path& path, const XdbLayout& layout);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A realistic synthetic database: `ranges` consecutive ranges (at least 1) that together
// cover the whole address space of the family, with plausible region texts (Chinese
// provinces and carriers, Hong Kong, the United States, private and reserved blocks).
// Structure 3 stores country|province|city|isp|code, structure 2 country|0|province|city|isp.
// The same seed gives the same database.
XdbLayout synthetic_layout(bool ipv6, std::size_t ranges, int structure = 3, std::uint32_t created_at = 0,
                           std::uint64_t seed = 20240309);

// Helpers for damaging built files in tests (little-endian, offsets absolute; the vector
// must be long enough — they throw std::out_of_range otherwise).
void put_u16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);
std::uint16_t get_u16(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset);
// File offset of the vector index entry of the bucket (b0, b1): its start pointer; the end
// pointer follows 4 bytes further.
std::size_t vector_entry_offset(unsigned b0, unsigned b1);
// File offset of the segment index entry `i` of bucket (b0, b1) as recorded in the vector
// index of `bytes` (start pointer + i × entry size).
std::size_t segment_entry_offset(const std::vector<std::uint8_t>& bytes, unsigned b0, unsigned b1, std::size_t i,
                                 std::size_t entry_size);

}  // namespace orvenlix::xdb::testing
