#pragma once

// Internal to plexa_os, POSIX only: what CThread::m_hThread points to there.
// It stands in for the Windows thread handle: it is signalled (`ended`) when
// the thread's Run has returned, and any number of threads may wait for it.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "plexa_os/word_wait.h"

namespace PLEXA2 {

class CThread;

namespace detail {

struct ThreadRecord {
    static constexpr uint32_t kMagic = 0x504c5448u;

    // Tells a record from any other pointer handed to the wait; cleared when
    // the record goes.
    uint32_t magic = kMagic;
    // 0 while the thread runs, 1 once Run has returned. The kernel waits on it.
    std::atomic<int32_t> ended{0};
    // Set by whoever joins the thread, so that only one does.
    std::atomic<bool> joined{false};
    // The owner was destroyed on this very thread: the thread frees the record.
    bool orphaned = false;
    pthread_t thread{};
    CThread* owner = nullptr;
};

// Waits until the record's thread has ended or `deadline` has passed (never,
// when `forever`). True when the thread has ended.
inline bool WaitEnded(ThreadRecord& record, Clock::time_point deadline, bool forever) {
    for (;;) {
        if (record.ended.load(std::memory_order_acquire) != 0) return true;
        const std::chrono::nanoseconds left = forever ? std::chrono::nanoseconds(-1) : TimeLeft(deadline);
        if (left.count() == 0) return false;
        WaitOnWord(record.ended, 0, left);
    }
}

}  // namespace detail
}  // namespace PLEXA2
