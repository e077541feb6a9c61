#include <cstdio>

#include "Class/service_impl.h"
#include "Class/service_thread.h"
#include "Class/trace_text.h"
#include "Class/worker_wait.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"

namespace {
constexpr int32_t kDeliverStamp = 52;
constexpr int32_t kTakeTimeoutMs = 40;
// Name (261) + " CMessageServiceImpl::ThreadFunc end\n".
constexpr size_t kEndLineCapacity = 320;
}  // namespace

int32_t CMessageServiceImpl::Deliver(IEsbMessage* message, IMessageService* sender) {
    // Without a worker set there is nowhere to put it: the caller keeps it,
    // untouched.
    if (m_lpQueues == nullptr) return 1;
    message->Stamp(kDeliverStamp);
    // "Push To %s at:%s" with the service name and the application identity.
    CTraceText trace;
    trace.AddLiteral("Push To ")
        .Add(m_szName, sizeof(m_szName) - 1)
        .AddLiteral(" at:")
        .Add(m_szAppIdentity, sizeof(m_szAppIdentity) - 1);
    message->AppendTrace(trace.Text());
    int32_t chosen = 0;
    if (m_nThreadNum >= 2) {
        m_mutex.Acquire();
        m_nRoundRobin = (m_nRoundRobin + 1) % m_nThreadNum;
        chosen = m_nRoundRobin;
        m_mutex.Release();
    }
    return m_lpQueues[chosen]->Put(message, sender);
}

int32_t CMessageServiceImpl::ThreadFunc(int32_t index) {
    if (index < 0 || index >= m_nThreadNum || m_lpQueues == nullptr) return 1;
    IESBQ* const queue = m_lpQueues[index];
    while (m_nStop.load() == 0) {
        IMessageService* sender = nullptr;
        IEsbMessage* message = queue->Take(kTakeTimeoutMs, &sender);
        if (message == nullptr) continue;
        // "Pop From %s" with the service name.
        CTraceText trace;
        trace.AddLiteral("Pop From ").Add(m_szName, sizeof(m_szName) - 1);
        message->AppendTrace(trace.Text());
        HandleMessage(message, sender, index);
    }
    // One write, so that the end lines of several workers never interleave.
    char line[kEndLineCapacity];
    const int length =
        std::snprintf(line, sizeof(line), "%s CMessageServiceImpl::ThreadFunc end\n", m_szName);
    std::fwrite(line, 1, static_cast<size_t>(length), stdout);
    std::fflush(stdout);
    return 0;
}

int32_t CMessageServiceImpl::Start() {
    if (m_lpThreads == nullptr || m_lpHandles == nullptr) return 0;
    for (int32_t i = 0; i < m_nThreadNum; ++i) {
        // A worker runs once: a second Start leaves the started ones alone.
        if (m_lpHandles[i] != nullptr) continue;
        m_lpThreads[i].Start();
        m_lpHandles[i] = m_lpThreads[i].m_hThread;
    }
    return 0;
}

int32_t CMessageServiceImpl::Stop() { return StopWorkers(kStopLimitMs); }

int32_t CMessageServiceImpl::StopWorkers(uint32_t limitMs) {
    m_nStop.store(1);
    if (m_lpQueues == nullptr || m_lpHandles == nullptr) return 0;
    for (int32_t i = 0; i < m_nThreadNum; ++i) m_lpQueues[i]->Put(nullptr, nullptr);
    CThreadWait wait(limitMs);
    for (int32_t i = 0; i < m_nThreadNum; ++i) wait.Add(&m_lpThreads[i], m_lpHandles[i]);
    return wait.Finish();
}

void CMessageServiceImpl::JoinWorkers() {
    if (m_lpThreads == nullptr || m_lpHandles == nullptr) return;
    bool running = false;
    for (int32_t i = 0; i < m_nThreadNum; ++i) running = running || m_lpHandles[i] != nullptr;
    if (!running) return;
    // Released without a Stop: end the workers the way Stop does.
    if (m_nStop.exchange(1) == 0) {
        for (int32_t i = 0; i < m_nThreadNum; ++i) m_lpQueues[i]->Put(nullptr, nullptr);
    }
    for (int32_t i = 0; i < m_nThreadNum; ++i) {
        if (m_lpHandles[i] == nullptr) continue;
        m_lpThreads[i].Stop(-1);
        m_lpHandles[i] = nullptr;
    }
}
