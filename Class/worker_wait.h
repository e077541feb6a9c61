#pragma once

#include <cstdint>

#include "plexa_os/thread.h"
#include "plexa_os/thread_wait.h"

// Most threads that one platform wait takes.
constexpr uint32_t kMaxWaitBatch = 64;

// Waits until every thread of one batch has ended or `limitMs` have passed.
// `count` is 1 to kMaxWaitBatch; `handles[i]` is the handle that Start left
// in `threads[i]`. 0 when all ended, the platform's time-out code when the
// limit passed first, its failure code when the wait cannot be made (a null
// handle, for one). One implementation per platform.
int32_t WaitForThreadBatch(PLEXA2::CThread* const* threads, const PLEXA2::ThreadHandle* handles,
                           uint32_t count, uint32_t limitMs);

// One wait for any number of started threads under one limit: the threads are
// added one by one and waited for in batches, each batch given what is left
// of the limit. Nothing here stops or joins a thread.
//
//     CThreadWait wait(limitMs);
//     for (...) wait.Add(&thread, thread.m_hThread);
//     return wait.Finish();
class CThreadWait {
public:
    explicit CThreadWait(uint32_t limitMs);

    // A thread to wait for; a null handle (never started) is skipped. Waits
    // for the batch once it is full.
    void Add(PLEXA2::CThread* thread, PLEXA2::ThreadHandle handle);
    // Waits for the last batch. 0 when every added thread ended in time,
    // otherwise the code of the first batch that did not end; the batches
    // after it are not waited for.
    int32_t Finish();

    CThreadWait(const CThreadWait&) = delete;
    CThreadWait& operator=(const CThreadWait&) = delete;

private:
    void WaitForBatch();

    uint32_t m_begin;
    uint32_t m_limitMs;
    int32_t m_result = 0;
    uint32_t m_count = 0;
    PLEXA2::CThread* m_threads[kMaxWaitBatch];
    PLEXA2::ThreadHandle m_handles[kMaxWaitBatch];
};
