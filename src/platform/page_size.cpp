/*
 * Asks sysconf for the page size once, caches it, and falls back to 4096 on failure.
 */
#include "platform/page_size.h"

#include <unistd.h>

namespace platform {

size_t PageSize()
{
    static const size_t kPageSize = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<size_t>(n) : static_cast<size_t>(4096);
    }();
    return kPageSize;
}

}  // namespace platform
