// Giving back to the system the memory that a finished stage freed, so that the next
// stage's peak does not stand on top of it: the allocator keeps freed blocks below its
// (growing) mapping threshold for reuse, and a next stage whose tables are of other sizes
// cannot reuse them. Any thread; never throws; a no-op where the C library has no such call.
#pragma once

#include <cstddef>

namespace orvenlix {

void give_back_free_memory() noexcept;

// A table whose old storage, once it has grown, is worth giving back.
inline constexpr std::size_t BIG_TABLE_BYTES = std::size_t{1} << 20;

}  // namespace orvenlix
