// Windows: WaitOnAddress and its wake calls (synchronization.lib).
#include <windows.h>

#include "plexa_os/word_wait.h"

namespace PLEXA2 {
namespace detail {

int32_t UsableCores() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int32_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

void WaitOnWord(std::atomic<int32_t>& word, int32_t expected, std::chrono::nanoseconds timeout) {
    DWORD ms = INFINITE;
    if (timeout.count() >= 0) {
        // Round up: waking a little late is harmless, waking early costs a loop.
        const int64_t wanted = (timeout.count() + 999999) / 1000000;
        ms = wanted >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(wanted);
    }
    ::WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &expected, sizeof(expected), ms);
}

void WakeOne(std::atomic<int32_t>& word) { ::WakeByAddressSingle(reinterpret_cast<PVOID>(&word)); }

void WakeAll(std::atomic<int32_t>& word) { ::WakeByAddressAll(reinterpret_cast<PVOID>(&word)); }

}  // namespace detail
}  // namespace PLEXA2
