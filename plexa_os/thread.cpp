/*
 * Runs a CThread's Run on a platform thread, made by _beginthreadex on Windows and by pthreads
 * elsewhere. Start creates the thread, Stop raises m_bStop and waits, and the destructor does the
 * same without a limit before it gives up the handle. On POSIX the handle is a ThreadRecord shared
 * with the running thread: ThreadEntry announces the end through `ended`, and Join then reaps the
 * thread.
 */
#include "plexa_os/thread.h"

#include "plexa_os/word_wait.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <new>

#include "plexa_os/thread_record.h"
#endif

namespace PLEXA2 {

CThread::CThread() : m_bStop(false), m_hThread(nullptr) {}

int32_t CThread::Signal() { return 0; }

#if defined(_WIN32)

namespace {
unsigned __stdcall ThreadEntry(void* arg) { return static_cast<unsigned>(static_cast<CThread*>(arg)->Run()); }
}  // namespace

CThread::~CThread() {
    if (m_hThread == nullptr) return;
    m_bStop.store(true);
    // A thread that destroys its own object cannot wait for itself.
    if (::GetThreadId(m_hThread) != ::GetCurrentThreadId()) ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
}

int32_t CThread::Start() {
    if (m_hThread != nullptr) {
        // A zero wait only looks: WAIT_TIMEOUT means the thread still runs, so its handle must
        // stay.
        if (::WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT) return 1;
        ::CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    // Suspended until m_hThread is stored, so that Run may read it.
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, &ThreadEntry, this, CREATE_SUSPENDED, nullptr);
    if (handle == 0) return 1;
    m_hThread = reinterpret_cast<ThreadHandle>(handle);
    ::ResumeThread(m_hThread);
    return 0;
}

int32_t CThread::Stop(long timeout) {
    m_bStop.store(true);
    if (m_hThread == nullptr) return 0;
    // A finite time-out stays below INFINITE, so only a negative one waits without limit.
    const DWORD ms = timeout < 0 ? INFINITE : static_cast<DWORD>(detail::FiniteWaitMs(timeout));
    switch (::WaitForSingleObject(m_hThread, ms)) {
        case WAIT_OBJECT_0:
            return 0;
        case WAIT_TIMEOUT:
            return static_cast<int32_t>(kWaitTimeout);
        default:
            return static_cast<int32_t>(kWaitFailed);
    }
}

#else

namespace {
void* ThreadEntry(void* arg) {
    auto* record = static_cast<detail::ThreadRecord*>(arg);
    record->owner->Run();
    // Run may have destroyed the CThread, so from here on only the record is touched, not its
    // owner.
    if (record->orphaned) {
        delete record;
        return nullptr;
    }
    // WakeAll still needs the record after this store; the destructor's Join keeps it alive until
    // this thread has exited.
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
    // A joined thread's pthread_t is no longer valid to compare, so `joined` is tested first.
    if (!record->joined.load(std::memory_order_acquire) && pthread_equal(record->thread, pthread_self())) {
        // Destroyed on its own thread: it cannot wait for itself.
        record->magic = 0;
        record->orphaned = true;
        pthread_detach(record->thread);
        return;
    }
    detail::WaitEnded(*record, detail::Clock::time_point::max(), true);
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
        // Stored before pthread_create, so that Run already finds the handle.
        m_hThread = record;
    } else {
        if (record->ended.load(std::memory_order_acquire) == 0) return 1;
        // A restart keeps the record, so the handle stays the same.
        Join(*record);
        // Cleared before the new thread exists; clearing it later could erase the end of a very
        // short Run.
        record->ended.store(0, std::memory_order_relaxed);
        record->joined.store(false, std::memory_order_relaxed);
    }
    const int rc = pthread_create(&record->thread, nullptr, &ThreadEntry, record);
    if (rc == 0) return 0;
    // Undo a refused start: a new record goes away, while a reused one returns to ended and
    // joined, so that a later Stop neither blocks nor joins a thread that was not created.
    if (fresh) {
        m_hThread = nullptr;
        delete record;
    } else {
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
    // After a time-out the thread is not joined; a later Stop or the destructor can still reap it.
    if (!detail::WaitEnded(*record, deadline, forever)) return static_cast<int32_t>(kWaitTimeout);
    Join(*record);
    return 0;
}

#endif

}  // namespace PLEXA2
