/*
 * Rounds the range inwards to 2 MiB boundaries and passes what is left to madvise(), ignoring its
 * result.
 */
#include "large_pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace signup {

void preferLargePages(char *begin, std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t large = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // From 3 MiB with size 6 MiB, first is 4 MiB and end 8 MiB: two large pages.
    const std::uintptr_t first = (start + large - 1) & ~(large - 1);
    const std::uintptr_t end = (start + size) & ~(large - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
    static_cast<void>(begin);
    static_cast<void>(size);
#endif
}

} // namespace signup
