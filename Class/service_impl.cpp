/*
 * Holds the shared state of a message service and the parts of it that need no worker:
 * construction, teardown, interface lookup, chain links and forwarding. The constructor ends with
 * two management functions registered but no workers; Initialise and Start add those. Messages
 * leave through Forward, which hands them to a neighbour's Deliver, while those that reach the
 * base HandleMessage are released. No reference count is kept, so one Release destroys the service
 * and with it the facets that QueryInterface gave out.
 */
#include "Class/service_impl.h"

#include <cstring>
#include <new>

#include "Class/facets.h"
#include "Class/management_functions.h"
#include "Class/service_thread.h"
#include "Class/status_control.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/service_ids.h"

CMessageServiceImpl::CMessageServiceImpl()
    : m_lpPrevious(nullptr),
      m_lpNext(nullptr),
      m_lpThreads(nullptr),
      m_nThreadNum(0),
      m_lpHandles(nullptr),
      m_lpQueues(nullptr),
      m_lpIoC(nullptr),
      m_lpMgr(nullptr),
      m_lpConfig(nullptr),
      m_lpCoPub(nullptr),
      m_lpServiceId(nullptr),
      m_lpConfigSvr(nullptr),
      m_lpMsgFactory(nullptr),
      m_lpLogSvr(nullptr),
      m_lpPackSvr(nullptr),
      m_lpSecuritySvr(nullptr),
      m_nStop(0),
      m_szAppName{},
      m_szAppIdentity{},
      m_szSvrIdentity{},
      m_szName{},
      m_lpStatusControl(nullptr),
      m_nNextFuncNo(0),
      m_nRoundRobin(0) {
    // A failed allocation leaves nothing behind: the creator sees the
    // exception and reports no service.
    try {
        m_lpIoC = new CMessageServiceIoC(this);
        m_lpMgr = new CMessageServiceMgr(this);
        m_lpStatusControl = new CStatusControl(this);
        m_lpStatusControl->m_nStatus = 0;
        m_nNextFuncNo = 0;
        RegisterFunction(&ManagementGetFuncList, "mf_GetFuncList");
        RegisterFunction(&ManagementGetMsgsInQ, "GetMsgsInQ");
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the parts are
        // freed here; those not reached are still null, which delete accepts.
        delete m_lpStatusControl;
        delete m_lpMgr;
        delete m_lpIoC;
        throw;
    }
    m_nRoundRobin = 0;
}

CMessageServiceImpl::~CMessageServiceImpl() {
    // A worker left running by a timed-out Stop must not outlive the queues.
    JoinWorkers();
    if (m_lpQueues != nullptr) {
        for (int32_t i = 0; i < m_nThreadNum; ++i) {
            // Queues go back through the injected factory, so the host must keep it alive until
            // the service has been released.
            if (m_lpQueues[i] != nullptr && m_lpMsgFactory != nullptr)
                m_lpMsgFactory->FreeQueue(m_lpQueues[i]);
        }
        delete[] m_lpQueues;
        m_lpQueues = nullptr;
    }
    delete[] m_lpThreads;
    m_lpThreads = nullptr;
    delete[] m_lpHandles;
    m_lpHandles = nullptr;
    delete m_lpIoC;
    delete m_lpMgr;
    delete m_lpStatusControl;
}

int32_t CMessageServiceImpl::QueryInterface(const char* id, void** out) {
    if (std::strcmp(id, plexa_ids::kMessageService) == 0 ||
        (m_lpServiceId != nullptr && std::strcmp(id, m_lpServiceId) == 0)) {
        *out = static_cast<IMessageService*>(this);
        return 1;
    }
    if (std::strcmp(id, plexa_ids::kIoC) == 0) {
        *out = static_cast<IIoC*>(m_lpIoC);
        return 1;
    }
    if (std::strcmp(id, plexa_ids::kManager) == 0) {
        *out = static_cast<IManager*>(m_lpMgr);
        return 1;
    }
    *out = nullptr;
    return 0;
}

int32_t CMessageServiceImpl::AddRef() { return 1; }

int32_t CMessageServiceImpl::Release() {
    delete this;
    return 1;
}

int32_t CMessageServiceImpl::SetPrevious(IMessageService* service) {
    m_lpPrevious = service;
    return 0;
}

int32_t CMessageServiceImpl::SetNext(IMessageService* service) {
    m_lpNext = service;
    return 0;
}

int32_t CMessageServiceImpl::Unlink() {
    IMessageService* previous = m_lpPrevious;
    IMessageService* next = m_lpNext;
    // For a chain A, B, C, unlinking B points A's next at C and C's previous at A; B's own two
    // links keep their values.
    if (previous != nullptr) previous->SetNext(next);
    if (next != nullptr) next->SetPrevious(previous);
    return 0;
}

const char* CMessageServiceImpl::GetName() { return m_szName; }

const char* CMessageServiceImpl::SetName(const char* name) {
    constexpr size_t kLimit = sizeof(m_szName) - 1;
    // strncpy writes no NUL when the name fills the limit, so a name of 261 characters or more
    // needs the explicit end below.
    std::strncpy(m_szName, name, kLimit);
    m_szName[kLimit] = '\0';
    return m_szName;
}

int32_t CMessageServiceImpl::GetStatus() { return m_lpStatusControl->m_nStatus; }

int32_t CMessageServiceImpl::StatusHookA() { return 0; }

int32_t CMessageServiceImpl::StatusHookB() { return 0; }

int32_t CMessageServiceImpl::SetOtherDependency(const char*, IKnown*, void*) { return 0; }

void CMessageServiceImpl::OnEvent4() {}

void CMessageServiceImpl::OnEvent3() {}

int32_t CMessageServiceImpl::HandleMessage(IEsbMessage* message, IMessageService*, int32_t) {
    // The handler owns what it is given; a service without a handler of its
    // own must not keep messages from going back to the factory.
    if (message != nullptr) message->Release();
    return 0;
}

int32_t CMessageServiceImpl::Forward(IEsbMessage* message, IMessageService* origin) {
    // Links are read once each: the host may relink while senders forward.
    IMessageService* const previous = m_lpPrevious;
    IMessageService* const next = m_lpNext;
    IMessageService* target = nullptr;
    // In a chain A, B, C, a message that B got from A goes on to C, and one from C goes to A.
    // Without an origin it goes to the next service, or to the previous one at the end of the
    // chain.
    if (origin == nullptr) {
        target = next != nullptr ? next : previous;
    } else if (origin == previous) {
        target = next;
    } else if (origin == next) {
        target = previous;
    }
    // There is no neighbour on that side, or the origin is neither neighbour: the message is
    // untouched and stays with the caller.
    if (target == nullptr) return 1;
    return target->Deliver(message, this);
}
