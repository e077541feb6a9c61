#pragma once

#include <cstdint>

#include "plexa_os/thread_wait.h"

// Waits until every started worker of `handles` has ended (null slots never
// started and are skipped) or `limitMs` have passed in total. The platform
// wait takes at most 64 handles, so longer lists are waited for in batches,
// each given what is left of the limit. 0 when all ended, otherwise the
// platform's time-out or failure code of the batch that did not end.
int32_t WaitForWorkerHandles(const PLEXA2::ThreadHandle* handles, int32_t count, uint32_t limitMs);
