#pragma once

#include <cstddef>

namespace signup {

// Asks the system to supply the memory of [begin, begin + size), which is about to be written for
// the first time, in its large pages (2 MiB: Linux's transparent huge pages, where they are
// allowed on request). A picture's text and form body span tens of thousands of small pages, each
// supplied by a page fault at its first write: with small pages that is the slowest part of
// making them, and by far under a hypervisor. Only the large pages that the range covers whole
// are asked for, so that no memory becomes resident that the caller does not write. A hint: where
// it is not taken, nothing changes.
void preferLargePages(char *begin, std::size_t size);

} // namespace signup
