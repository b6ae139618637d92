/*
 * Asks the C library allocator to return its freed heap memory to the system; elsewhere nothing is
 * done.
 */
#include "app_cc/engine/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvenlix {

void give_back_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace orvenlix
