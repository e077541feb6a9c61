// Windows: m_hThread is the thread's own handle, waited for with the
// system's calls.
#include <process.h>
#include <windows.h>

#include "plexa_os/thread.h"
#include "plexa_os/word_wait.h"

namespace PLEXA2 {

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

}  // namespace PLEXA2
