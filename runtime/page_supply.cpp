#include "page_supply.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace runtime {

void supplyPages(char *begin, std::size_t size)
{
#ifdef __linux__
    if (size == 0)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = 2 * 1024 * 1024;
    const std::uintptr_t first = (start + large - 1) & ~(large - 1);
    const std::uintptr_t last = (start + size) & ~(large - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // From the page that holds the first byte: faulting it in changes nothing in it. Kernels
    // before 5.14 refuse the request.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = start & ~(page - 1);
    ::madvise(reinterpret_cast<void *>(from), start + size - from, MADV_POPULATE_WRITE);
#endif
#else
    static_cast<void>(begin);
    static_cast<void>(size);
#endif
}

} // namespace runtime
