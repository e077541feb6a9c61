#include "client/norv_client.h"

#include <chrono>

#include "Class/worker_wait.h"
#include "client/any_send_thread.h"
#include "client/client_console.h"
#include "client/esb_msg_test_thread.h"
#include "client/send_thread.h"
#include "interfaces/iesb_queue.h"
#include "interfaces/irecord.h"
#include "plexa_os/clock.h"

namespace {

// Sums the queue figures of every worker queue.
int32_t QueueMaximaFunction(CMessageServiceImpl* service, IRecordUnpacker* /*request*/,
                            IRecordPacker* answer) {
    // Summed as unsigned so that a sum past the 32-bit range wraps instead of overflowing.
    uint32_t inQueue = 0;
    uint32_t peak = 0;
    if (service->m_lpQueues != nullptr) {
        for (int32_t i = 0; i < service->m_nThreadNum; ++i) {
            IESBQ* queue = service->m_lpQueues[i];
            if (queue == nullptr) continue;
            inQueue += static_cast<uint32_t>(queue->Count());
            peak += static_cast<uint32_t>(queue->PeakCount());
        }
    }
    answer->DeclareField("MsgInQ", 'S', 255, 4);
    answer->DeclareField("MaxMsgInQ", 'S', 255, 4);
    answer->PutInt(static_cast<int32_t>(inQueue));
    answer->PutInt(static_cast<int32_t>(peak));
    return 0;
}

}  // namespace

CNorvClient::CNorvClient()
    : m_lpAnySendThreads{},
      m_packetCount{},
      m_lpSendThreads{},
      m_nSendNum(0),
      m_nTransferNum(0),
      m_nWaitNum(0),
      m_nSendThreadNum(0),
      m_nSendFlag(0),
      m_nPackSize(0),
      m_nFunctionId(0),
      m_lpParamNames{},
      m_paramTypes{},
      m_lpParamValues{},
      m_nParamCount(0),
      m_nSynPrintCount(1000),
      m_nRegWaitTime(1000),
      m_lpEsbTestThreads{},
      m_nSleepTime(0),
      m_nClientStop(0),
      m_bRegistrationAnswered(false),
      m_bPackerReported(false),
      m_nStartedThreads(0),
      m_lpConsole(stdout),
      m_lpDiagnostics(stderr) {
    RegisterFunction(QueueMaximaFunction, norv_console::kQueueFunctionName);
}

CNorvClient::~CNorvClient() {
    // A host that releases without a stop, or after a Stop that ran out of
    // time, still gets every thread ended before anything of the client goes.
    RaiseStop();
    JoinTestThreads();
    // The workers run this client's HandleMessage, which books answers into
    // the test threads and events about to go: they end first.
    JoinWorkers();
    DeleteTestThreads();
}

int32_t CNorvClient::Stop() { return StopWithin(kStopLimitMs); }

int32_t CNorvClient::StopWithin(uint32_t limitMs) {
    const uint32_t begin = PLEXA2::GetTimeSinceStart();
    // The test threads end first, while the workers still take what they
    // send; both waits share the one limit. A thread still running then (a
    // sender held inside Forward, say) is waited for by the destruction.
    RaiseStop();
    const int32_t testThreads = WaitForTestThreads(limitMs);
    const uint32_t spent = PLEXA2::GetTimeSinceStart() - begin;
    const int32_t workers = StopWorkers(spent >= limitMs ? 0 : limitMs - spent);
    return testThreads != 0 ? testThreads : workers;
}

void CNorvClient::SetConsole(FILE* console, FILE* diagnostics) {
    m_lpConsole = console;
    m_lpDiagnostics = diagnostics;
}

void CNorvClient::RaiseStop() {
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        m_nClientStop.store(1, std::memory_order_release);
    }
    {
        // Taken once so that a sleeper between its test and its wait cannot miss the wake.
        std::lock_guard<std::mutex> sleep(m_sleepMutex);
    }
    m_sleepWake.notify_all();
    WakeAllSenders();
}

bool CNorvClient::SleepUnlessStopped(int32_t ms) {
    if (Stopped()) return false;
    if (ms <= 0) return true;
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    return !m_sleepWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopped(); });
}

void CNorvClient::WakeAllSenders() {
    for (int32_t i = 0; i < kMaxSenders; ++i) {
        m_startEvent[i].Set();
        m_roundEvent[i].Set();
        if (m_lpAnySendThreads[i] != nullptr) m_lpAnySendThreads[i]->m_event.Set();
    }
}

PLEXA2::CThread* CNorvClient::TestThread(int32_t index) const {
    if (m_lpSendThreads[index] != nullptr) return m_lpSendThreads[index];
    if (m_lpAnySendThreads[index] != nullptr) return m_lpAnySendThreads[index];
    return m_lpEsbTestThreads[index];
}

void CNorvClient::StartTestThreads() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (Stopped()) return;
    for (int32_t i = m_nStartedThreads; i < m_nSendThreadNum; ++i) {
        PLEXA2::CThread* thread = TestThread(i);
        if (thread != nullptr) thread->Start();
    }
    if (m_nSendThreadNum > m_nStartedThreads) m_nStartedThreads = m_nSendThreadNum;
}

int32_t CNorvClient::StartedTestThreads() {
    // The stop flag is up before this is asked: nothing starts a thread after.
    std::lock_guard<std::mutex> life(m_lifeMutex);
    return m_nStartedThreads;
}

int32_t CNorvClient::WaitForTestThreads(uint32_t limitMs) {
    const int32_t started = StartedTestThreads();
    CThreadWait wait(limitMs);
    for (int32_t i = 0; i < started; ++i) {
        PLEXA2::CThread* thread = TestThread(i);
        if (thread != nullptr) wait.Add(thread, thread->m_hThread);
    }
    return wait.Finish();
}

void CNorvClient::JoinTestThreads() {
    const int32_t started = StartedTestThreads();
    for (int32_t i = 0; i < started; ++i) {
        PLEXA2::CThread* thread = TestThread(i);
        if (thread != nullptr) thread->Stop(-1);
    }
}

void CNorvClient::DeleteTestThreads() {
    for (int32_t i = 0; i < kMaxSenders; ++i) {
        delete m_lpSendThreads[i];
        m_lpSendThreads[i] = nullptr;
        delete m_lpAnySendThreads[i];
        m_lpAnySendThreads[i] = nullptr;
        delete m_lpEsbTestThreads[i];
        m_lpEsbTestThreads[i] = nullptr;
    }
}
