#pragma once

#include <cstddef>

namespace runtime {

// Has the system supply the memory of [begin, begin + size), which the caller is about to write
// whole for the first time, before it is written. A picture's text and form body span tens of
// thousands of pages, each otherwise supplied by a page fault at its first write: the slowest part
// of making them, and by far under a hypervisor. The pages come in one call, and as large pages
// (2 MiB: Linux's transparent huge pages, where they are allowed on request) where the range
// covers them whole, so that no memory becomes resident that the caller does not write. Linux
// only; a hint: where it is not taken, the pages come at their first writes as before.
void supplyPages(char *begin, std::size_t size);

} // namespace runtime
