#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "Class/management.h"
#include "interfaces/imessage_service.h"
#include "plexa_os/thread_mutex.h"
#include "plexa_os/thread_wait.h"

class IConfigNode;
class IMessageFactory;
class IPackService;
class IESBQ;
class CMessageServiceThread;
class CMessageServiceIoC;
class CMessageServiceMgr;
class CStatusControl;

// Base of every message service: chain links, worker queues and threads,
// management registry, status control. The members are read by the facets,
// the management functions, the derived client and the tests; they are laid
// out in this order on purpose.
//
// Ownership: the service owns its facets, worker set, status control and
// registry. Configuration nodes, injected host services and neighbours belong
// to the host and are never released here.
class CMessageServiceImpl : public IMessageService {
public:
    CMessageServiceImpl();

    // IKnown (slots 0-2)
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    // IMessageService (slots 3-20)
    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override;
    int32_t SetPrevious(IMessageService* service) override;
    int32_t SetNext(IMessageService* service) override;
    int32_t Unlink() override;
    const char* GetName() override;
    const char* SetName(const char* name) override;
    int32_t GetStatus() override;
    int32_t StatusHookA() override;
    int32_t StatusHookB() override;
    int32_t SetOtherDependency(const char* id, IKnown* service, void* extra) override;
    int32_t Initialise() override;
    int32_t Start() override;
    int32_t Stop() override;
    void OnEvent4() override;
    void OnEvent3() override;
    int32_t HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void* extra) override;
    int32_t HandleMessage(IEsbMessage* message, IMessageService* sender, int32_t queueIndex) override;
    int32_t Forward(IEsbMessage* message, IMessageService* origin) override;

    // Comes after slot 20: Release destroys through it.
    virtual ~CMessageServiceImpl();

    // The worker loop of worker `index`: 0 after the loop ended, 1 for an
    // index not below the thread count.
    int32_t ThreadFunc(int32_t index);
    // Registers a management function under the next function number.
    // Constructors only; the name must live as long as the service.
    int32_t RegisterFunction(ManagementHandler handler, const char* name);
    // How long Stop waits for the threads, in milliseconds.
    static constexpr uint32_t kStopLimitMs = 5000;
    // Stop's steps with a wait of at most `limitMs`: raises the stop flag,
    // wakes every worker and waits for them; 0 when all ended, otherwise the
    // wait's time-out or failure code. Workers still running are left so.
    int32_t StopWorkers(uint32_t limitMs);
    // Waits without limit until every started worker has ended, raising the
    // stop flag and waking the workers first if Stop never ran. The base
    // destructor calls it before it frees the queues; a derived service whose
    // handler uses its own members calls it first in its own destructor.
    void JoinWorkers();

    IMessageService* m_lpPrevious;
    IMessageService* m_lpNext;
    CMessageServiceThread* m_lpThreads;  // m_nThreadNum workers, or null
    int32_t m_nThreadNum;
    PLEXA2::ThreadHandle* m_lpHandles;  // one per worker, or null
    IESBQ** m_lpQueues;                 // one per worker, or null
    CMessageServiceIoC* m_lpIoC;
    CMessageServiceMgr* m_lpMgr;
    IConfigNode* m_lpConfig;    // plug-in node
    IConfigNode* m_lpCoPub;     // public node
    const char* m_lpServiceId;  // set by the creator
    IKnown* m_lpConfigSvr;
    IMessageFactory* m_lpMsgFactory;
    IKnown* m_lpLogSvr;
    IPackService* m_lpPackSvr;
    IKnown* m_lpSecuritySvr;
    std::atomic<int32_t> m_nStop;
    char m_szAppName[33];
    char m_szAppIdentity[38];
    char m_szSvrIdentity[262];
    char m_szName[262];
    CStatusControl* m_lpStatusControl;
    uint32_t m_nNextFuncNo;
    PLEXA2::CThreadMutex m_mutex;  // guards m_nRoundRobin only
    int32_t m_nRoundRobin;
    std::map<uint32_t, ManagementFunction> m_functions;

    CMessageServiceImpl(const CMessageServiceImpl&) = delete;
    CMessageServiceImpl& operator=(const CMessageServiceImpl&) = delete;

private:
    // Builds the three lists and one queue per worker; 1 (reported on
    // standard error) when memory or a queue cannot be had.
    int32_t BuildWorkerSet(int32_t maxWaiting, int32_t maxDelay);
};
