// Memory whose pages the system makes, zeroed, only when they are first
// written: a large table that a thread fills sparsely costs the pages it
// touches, not its size.
#pragma once

#include <cstddef>

namespace plexa_host {

// `bytes` of zeroed memory, or null when the system has none to give.
void* ReserveZeroedPages(size_t bytes);
// Gives back what ReserveZeroedPages gave, with the same size.
void ReleaseZeroedPages(void* memory, size_t bytes);

}  // namespace plexa_host
