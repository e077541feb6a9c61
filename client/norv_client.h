#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "Class/service_impl.h"
#include "client/sender_window.h"
#include "plexa_os/event.h"
#include "plexa_os/thread.h"
#include "plexa_os/thread_mutex.h"

class CSendThread;
class CAnySendThread;
class CEsbMsgTestThread;
class IRecordPacker;

// Most sender threads of one client, and most input parameters of a request.
constexpr int32_t kMaxSenders = 100;
constexpr int32_t kMaxInParams = 256;

// The load-test client: a message service that registers itself down the
// chain at Start and, once answered, drives one of three tests (send_flag 0
// asynchronous windowed senders, 1 message codec benchmark, anything else
// synchronous senders).
//
// Threads: Initialise, Start and Stop run on the host's thread; HandleMessage
// on the worker threads, several at a time; the loop functions on the test
// threads. The per-sender window state of the asynchronous test is guarded by
// that sender's mutex; the synchronous senders are linked to the workers only
// by their own event.
//
// Ownership: the client owns its test thread objects and ends every thread it
// started, at the latest in its destruction. Parameter names and values point
// into the plug-in node, which outlives the service.
class CNorvClient : public CMessageServiceImpl {
public:
    CNorvClient();
    ~CNorvClient() override;

    // Reads the test settings after the base settings and creates the test
    // thread objects of the configured mode. 1 when the base part failed.
    int32_t Initialise() override;
    // Starts the workers and sends the registration down the chain.
    int32_t Start() override;
    // Ends every test thread, then the workers, within the base Stop's
    // limit: 0 when all ended, otherwise the wait's time-out or failure code.
    int32_t Stop() override;
    // Stop with `limitMs` instead of the base Stop's limit.
    int32_t StopWithin(uint32_t limitMs);
    // The registration answer starts the test; every other message is an
    // answer of the current mode. Releases every message it is given.
    int32_t HandleMessage(IEsbMessage* message, IMessageService* sender, int32_t queueIndex) override;

    // The test loops, each on its own thread; they return once the client is
    // stopped.
    int32_t AsyncSendFunc(int32_t index);
    int32_t SyncSendFunc(int32_t index);
    int32_t EsbMsgTestFunc(int32_t index);

    // Packs the input parameters as one record into `packer`; the packer's
    // Finish result.
    int32_t PackBody(IRecordPacker* packer);

    // Where the console lines and the diagnostics go (stdout and stderr
    // unless a host or a test points them elsewhere before Start).
    void SetConsole(FILE* console, FILE* diagnostics);

    // --- members in their fixed order ---
    // Sender i's mutex, wait flag, received and in-flight counts and round
    // start tick, one record per sender so that senders share no line.
    CSenderWindow m_window[kMaxSenders];
    PLEXA2::CEvent m_startEvent[kMaxSenders];  // test start; window drained
    PLEXA2::CEvent m_roundEvent[kMaxSenders];  // every answer of the round is in
    CAnySendThread* m_lpAnySendThreads[kMaxSenders];
    int32_t m_packetCount[kMaxSenders];  // only the synchronous sender's thread
    CSendThread* m_lpSendThreads[kMaxSenders];
    int32_t m_nSendNum;
    int32_t m_nTransferNum;
    int32_t m_nWaitNum;
    int32_t m_nSendThreadNum;
    int32_t m_nSendFlag;
    int32_t m_nPackSize;
    int32_t m_nFunctionId;
    const char* m_lpParamNames[kMaxInParams];
    char m_paramTypes[kMaxInParams];
    const char* m_lpParamValues[kMaxInParams];
    int32_t m_nParamCount;
    int32_t m_nSynPrintCount;
    int32_t m_nRegWaitTime;
    CEsbMsgTestThread* m_lpEsbTestThreads[kMaxSenders];
    int32_t m_nSleepTime;
    std::atomic<int32_t> m_nClientStop;

    // --- state of this client beyond the fixed members ---
    // Set by the first registration answer of the asynchronous test; later
    // ones release nothing.
    std::atomic<bool> m_bRegistrationAnswered;
    // Set once the missing packer for the input parameters has been reported.
    std::atomic<bool> m_bPackerReported;
    // Guards the starting of test threads against Stop and destruction.
    std::mutex m_lifeMutex;
    int32_t m_nStartedThreads;  // under m_lifeMutex: threads 0..n-1 of the mode were started
    // Wakes the stoppable sleeps of every thread at once.
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepWake;
    FILE* m_lpConsole;
    FILE* m_lpDiagnostics;

    // Sleeps `ms` unless the client is stopped first; false when stopped.
    bool SleepUnlessStopped(int32_t ms);
    bool Stopped() const { return m_nClientStop.load(std::memory_order_acquire) != 0; }
    // The test thread object of sender `index` in the configured mode, or null.
    PLEXA2::CThread* TestThread(int32_t index) const;

private:
    void ReadArgs(IConfigNode* args);
    void ReadSub(IConfigNode* sub);
    void CreateTestThreads();
    // Starts the threads not yet started, unless the client is stopped.
    void StartTestThreads();
    // Raises the client stop flag and wakes every sleeper and waiting sender.
    void RaiseStop();
    void WakeAllSenders();
    int32_t StartedTestThreads();
    // Waits up to `limitMs` for the started test threads; the wait's result.
    int32_t WaitForTestThreads(uint32_t limitMs);
    // Waits without limit for every started test thread.
    void JoinTestThreads();
    void DeleteTestThreads();
    IEsbMessage* NewRegistrationMessage();
    void OnRegistrationAnswer();
    void BookAsyncAnswer(IEsbMessage* message);
    void WakeSyncSender(IEsbMessage* message);
    // A step of sender i's round whose request never went out; `wasCounted`
    // when it had been counted as in flight.
    void StepNotAccepted(int32_t index, bool wasCounted);
    // Prints the round line of sender i and releases it for the next round.
    void FinishRound(int32_t index, int32_t received, uint32_t startTick);
};
