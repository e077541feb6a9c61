#include <sys/mman.h>

#include "host/esb/zeroed_pages.h"

namespace plexa_host {

void* ReserveZeroedPages(size_t bytes) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void ReleaseZeroedPages(void* memory, size_t bytes) {
    if (memory != nullptr) ::munmap(memory, bytes);
}

}  // namespace plexa_host
