// Test seam of the xdb searcher: opening bytes that are already in memory, so that the fuzz
// harness and tests can try any layout without a file. Not part of the searcher's interface.
// Any thread. Throws XdbError for bytes that do not open as a database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_xdb/xdb_searcher.h"

namespace orvenlix::xdb::detail {

inline XdbSearcher open_in_memory(std::string db_path, const std::vector<std::uint8_t>& bytes) {
    return open_in_memory(std::move(db_path), bytes.data(), bytes.size());
}

}  // namespace orvenlix::xdb::detail
