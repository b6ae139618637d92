// Builds xdb files for tests, benchmarks and tools. Not part of the product.
// Any thread. Throws std::invalid_argument for an address text it cannot parse and
// std::ios_base::failure when a file cannot be written.
#pragma once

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

struct XdbSpec {
    int structure = 3;             // header version field: 2 or 3 (or anything, for bad files)
    int ip_version = 4;            // header ip_version field (4 or 6, or anything)
    std::uint32_t created_at = 0;  // seconds since the epoch
    std::vector<Range> ranges;     // ascending, non-overlapping; a range may span buckets
};

// The file's bytes. Ranges that cross a two-byte prefix are split per bucket.
std::vector<std::uint8_t> build_xdb(const XdbSpec& spec);
void write_xdb(const std::filesystem::path& path, const XdbSpec& spec);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace orvenlix::xdb::testing
