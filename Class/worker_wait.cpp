/*
 * Collects thread handles into batches and waits for each under one shared time limit, keeping the
 * first non-zero result.
 */
#include "Class/worker_wait.h"

#include "plexa_os/clock.h"

CThreadWait::CThreadWait(uint32_t limitMs) : m_begin(PLEXA2::GetTimeSinceStart()), m_limitMs(limitMs) {}

void CThreadWait::Add(PLEXA2::CThread* thread, PLEXA2::ThreadHandle handle) {
    if (handle == nullptr || m_result != 0) return;
    m_threads[m_count] = thread;
    m_handles[m_count] = handle;
    if (++m_count == kMaxWaitBatch) WaitForBatch();
}

int32_t CThreadWait::Finish() {
    if (m_count != 0) WaitForBatch();
    return m_result;
}

void CThreadWait::WaitForBatch() {
    const uint32_t elapsed = PLEXA2::GetTimeSinceStart() - m_begin;
    // With a limit of 5000 and 3000 elapsed the batch gets 2000; past the limit it gets 0.
    const uint32_t left = elapsed >= m_limitMs ? 0 : m_limitMs - elapsed;
    if (m_result == 0) m_result = WaitForThreadBatch(m_threads, m_handles, m_count, left);
    m_count = 0;
}
