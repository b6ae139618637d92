/*
 * Returns free heap pages to the system under glibc and does nothing on other C libraries.
 */
#include "app_cc_ui/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvenlix {

void release_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace orvenlix
