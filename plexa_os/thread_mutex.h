#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/os_api.h"

namespace PLEXA2 {

// Plain, non-recursive mutex.
class PLEXA_OS_API CThreadMutex {
public:
    CThreadMutex();
    ~CThreadMutex();
    void Acquire();
    void Release();

    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;

private:
    // 0 free, 1 held, 2 held with sleepers.
    std::atomic<int32_t> m_state;
    void* m_native;
};

}  // namespace PLEXA2
