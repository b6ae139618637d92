// Hands the heap's free pages back to the system after a big release (an analysis's
// records, a replaced report), so that the window's footprint is that of what it holds.
// Any thread. Nothing throws.
#pragma once

namespace orvenlix {

void release_free_memory() noexcept;

}  // namespace orvenlix
