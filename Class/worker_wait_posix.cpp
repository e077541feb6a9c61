// Elsewhere: the threads' own Stop with what is left of the limit, one after
// the other; waiting for each in turn under one deadline is waiting for all
// at once. The results are the Windows codes.
#include "Class/worker_wait.h"
#include "plexa_os/clock.h"

int32_t WaitForThreadBatch(PLEXA2::CThread* const* threads, const PLEXA2::ThreadHandle* handles,
                           uint32_t count, uint32_t limitMs) {
    for (uint32_t i = 0; i < count; ++i) {
        // Only the handle Start left there can be waited for.
        if (handles[i] == nullptr || threads[i]->m_hThread != handles[i])
            return static_cast<int32_t>(PLEXA2::kWaitFailed);
    }
    const uint32_t begin = PLEXA2::GetTimeSinceStart();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t elapsed = PLEXA2::GetTimeSinceStart() - begin;
        const uint32_t left = elapsed >= limitMs ? 0 : limitMs - elapsed;
        if (threads[i]->Stop(static_cast<long>(left)) != 0) return static_cast<int32_t>(PLEXA2::kWaitTimeout);
    }
    return 0;
}
