// Windows: one WaitForMultipleObjects over the batch's thread handles.
#include <windows.h>

#include "Class/worker_wait.h"

static_assert(kMaxWaitBatch == MAXIMUM_WAIT_OBJECTS, "a batch is what one wait takes");

int32_t WaitForThreadBatch(PLEXA2::CThread* const* /*threads*/, const PLEXA2::ThreadHandle* handles,
                           uint32_t count, uint32_t limitMs) {
    const DWORD result =
        ::WaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles), TRUE, limitMs);
    // With every handle awaited, any WAIT_OBJECT_0 + n means all of them ended.
    if (result < WAIT_OBJECT_0 + count) return 0;
    if (result == WAIT_TIMEOUT) return static_cast<int32_t>(WAIT_TIMEOUT);
    return static_cast<int32_t>(WAIT_FAILED);
}
