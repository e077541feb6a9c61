#include "Class/worker_wait.h"

#include "plexa_os/clock.h"

int32_t WaitForWorkerHandles(const PLEXA2::ThreadHandle* handles, int32_t count, uint32_t limitMs) {
    const uint32_t begin = PLEXA2::GetTimeSinceStart();
    PLEXA2::ThreadHandle batch[PLEXA2::kMaxWaitHandles];
    uint32_t filled = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (handles[i] != nullptr) batch[filled++] = handles[i];
        const bool last = i + 1 == count;
        if (filled == 0 || (filled < PLEXA2::kMaxWaitHandles && !last)) continue;
        const uint32_t elapsed = PLEXA2::GetTimeSinceStart() - begin;
        const uint32_t left = elapsed >= limitMs ? 0 : limitMs - elapsed;
        const uint32_t result = PLEXA2::WaitForAllThreads(batch, filled, left);
        if (result != PLEXA2::kWaitAllDone) return static_cast<int32_t>(result);
        filled = 0;
    }
    return static_cast<int32_t>(PLEXA2::kWaitAllDone);
}
