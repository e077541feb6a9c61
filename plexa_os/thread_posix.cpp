// POSIX: m_hThread points to the library's own thread record
// (thread_record_posix.h), which stands in for the Windows handle.
#include <new>

#include "plexa_os/thread.h"
#include "plexa_os/thread_record_posix.h"
#include "plexa_os/word_wait.h"

namespace PLEXA2 {

namespace {
void* ThreadEntry(void* arg) {
    auto* record = static_cast<detail::ThreadRecord*>(arg);
    record->owner->Run();
    // Run may have destroyed the owner, so from here on only the record is touched. A destructor
    // that ran on this thread left it to be freed here.
    if (record->orphaned) {
        delete record;
        return nullptr;
    }
    record->ended.store(1, std::memory_order_release);
    detail::WakeAll(record->ended);
    return nullptr;
}

// Reaps the ended thread once, whoever asks first.
void Join(detail::ThreadRecord& record) {
    if (!record.joined.exchange(true, std::memory_order_acq_rel)) pthread_join(record.thread, nullptr);
}
}  // namespace

CThread::~CThread() {
    auto* record = static_cast<detail::ThreadRecord*>(m_hThread);
    if (record == nullptr) return;
    m_bStop.store(true);
    // `joined` is tested first because the id of a joined thread may already belong to another
    // one.
    if (!record->joined.load(std::memory_order_acquire) && pthread_equal(record->thread, pthread_self())) {
        // Destroyed on its own thread: it cannot wait for itself.
        record->magic = 0;
        record->orphaned = true;
        pthread_detach(record->thread);
        return;
    }
    detail::WaitEnded(*record, detail::Clock::time_point::max(), true);
    // The join must come before the delete: after storing `ended`, the thread still uses the
    // record for WakeAll.
    Join(*record);
    record->magic = 0;
    delete record;
}

int32_t CThread::Start() {
    auto* record = static_cast<detail::ThreadRecord*>(m_hThread);
    const bool fresh = record == nullptr;
    if (fresh) {
        record = new (std::nothrow) detail::ThreadRecord;
        if (record == nullptr) return 1;
        record->owner = this;
        // Stored before the thread exists, so that Run finds the handle in place.
        m_hThread = record;
    } else {
        if (record->ended.load(std::memory_order_acquire) == 0) return 1;
        // A restart keeps the record, so the handle stays the same.
        Join(*record);
        // Reset before pthread_create, which makes both values visible to the new thread; a later
        // reset could wipe out the end of a short Run.
        record->ended.store(0, std::memory_order_relaxed);
        record->joined.store(false, std::memory_order_relaxed);
    }
    const int rc = pthread_create(&record->thread, nullptr, &ThreadEntry, record);
    if (rc == 0) return 0;
    if (fresh) {
        m_hThread = nullptr;
        delete record;
    } else {
        // Back to the state of an ended, joined thread, so that Stop and the destructor neither
        // wait for nor join a thread that was not created.
        record->ended.store(1, std::memory_order_release);
        record->joined.store(true, std::memory_order_relaxed);
    }
    return rc;
}

int32_t CThread::Stop(long timeout) {
    m_bStop.store(true);
    auto* record = static_cast<detail::ThreadRecord*>(m_hThread);
    if (record == nullptr) return 0;
    const bool forever = timeout < 0;
    const detail::Clock::time_point deadline =
        forever ? detail::Clock::time_point::max()
                : detail::Clock::now() + std::chrono::milliseconds(detail::FiniteWaitMs(timeout));
    // After a time-out the thread stays unjoined; a later Stop, Start or the destructor reaps it.
    if (!detail::WaitEnded(*record, deadline, forever)) return static_cast<int32_t>(kWaitTimeout);
    Join(*record);
    return 0;
}

}  // namespace PLEXA2
