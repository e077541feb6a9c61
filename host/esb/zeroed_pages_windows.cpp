#include <windows.h>

#include "host/esb/zeroed_pages.h"

namespace plexa_host {

// Committed pages are zeroed by the system when they are first touched.
void* ReserveZeroedPages(size_t bytes) {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseZeroedPages(void* memory, size_t /*bytes*/) {
    if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace plexa_host
