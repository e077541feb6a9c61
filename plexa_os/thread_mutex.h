#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/os_api.h"

namespace PLEXA2 {

// Plain, non-recursive mutex. A contended Acquire spins briefly (only while
// nobody sleeps, and only with a spin place) before it sleeps; Release enters
// the kernel only when someone sleeps.
class PLEXA_OS_API CThreadMutex {
public:
    CThreadMutex();
    ~CThreadMutex();
    void Acquire();
    void Release();

    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;

private:
    // 0 free, 1 held, 2 held and someone may sleep. The kernel waits on it.
    std::atomic<int32_t> m_state;
};

}  // namespace PLEXA2
