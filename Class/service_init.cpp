/*
 * Reads the injected configuration nodes, builds the identity texts and then the worker set that
 * Start and Deliver rely on. Both nodes and the message factory must have been injected; a failed
 * check is reported on standard error and ends in result 1. The worker count comes from a derived
 * service, else from the configuration, else it is 1, and the lists are sized by it. No thread
 * starts here: Start does that later.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "Class/service_impl.h"
#include "Class/service_thread.h"
#include "common/config_number.h"
#include "interfaces/iconfig_node.h"
#include "interfaces/iesb_queue.h"
#include "interfaces/imessage_factory.h"

namespace {
// The line numbers are part of each report's fixed text.
constexpr int kLinePubNode = 388;
constexpr int kLinePluginNode = 389;
constexpr int kLineAppName = 404;
constexpr int kLineAppId = 405;
constexpr int kLineSvrName = 430;
constexpr int kLineSvrId = 431;
constexpr int kLineMsgFactory = 484;

// The limits fill the service's buffers exactly: 32 + 1 for '#' + 4 + 1 for NUL is the 38 bytes of
// m_szAppIdentity, and 256 + 1 + 4 + 1 is the 262 of m_szSvrIdentity.
constexpr size_t kAppNameLimit = 32;
constexpr size_t kSvrNameLimit = 256;
constexpr size_t kIdLimit = 4;

void ReportFailedCheck(const char* expression, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, "Class/service_impl", line);
}

// Copies at most `limit` characters of `text` and ends the copy with NUL.
void CopyCut(char* dest, const char* text, size_t limit) {
    std::strncpy(dest, text, limit);
    dest[limit] = '\0';
}

// A limit from the configuration: absent keeps 0, negative reads as 0.
int32_t ReadLimit(IConfigNode* args, const char* key) {
    const char* text = args->Attr(key);
    if (text == nullptr) return 0;
    const int32_t value = PLEXA2::ParseConfigNumber(text);
    return value < 0 ? 0 : value;
}
}  // namespace

int32_t CMessageServiceImpl::Initialise() {
    if (m_lpCoPub == nullptr) ReportFailedCheck("m_lpCoPub", kLinePubNode);
    if (m_lpConfig == nullptr) ReportFailedCheck("m_lpConfig", kLinePluginNode);
    if (m_lpCoPub == nullptr || m_lpConfig == nullptr) return 1;

    // Cleared before the next early return, so a run that fails there leaves no identity from an
    // earlier one.
    m_szAppIdentity[0] = '\0';
    m_szSvrIdentity[0] = '\0';
    IConfigNode* appInfo = m_lpCoPub->Child("AppInfo");
    if (appInfo == nullptr) return 1;

    const char* lpValue = appInfo->Attr("AppName");
    const char* lpID = appInfo->Attr("AppID");
    if (lpValue == nullptr) ReportFailedCheck("lpValue", kLineAppName);
    if (lpID == nullptr) ReportFailedCheck("lpID", kLineAppId);
    m_szAppName[0] = '\0';
    char id[kIdLimit + 1] = {};
    if (lpValue != nullptr) CopyCut(m_szAppName, lpValue, kAppNameLimit);
    if (lpID != nullptr) CopyCut(id, lpID, kIdLimit);
    // A missing application value is only noted here, so the server attributes are still checked
    // and the server identity is still built before the result 1.
    const bool appIdentityMissing = lpValue == nullptr || lpID == nullptr;
    if (!appIdentityMissing) {
        // AppName Orders with AppID 12345 gives Orders#1234, since the id was cut to four
        // characters.
        std::snprintf(m_szAppIdentity, sizeof(m_szAppIdentity), "%s%c%s", m_szAppName, '#', id);
    }

    lpValue = appInfo->Attr("SvrName");
    lpID = appInfo->Attr("SvrID");
    if (lpValue == nullptr) ReportFailedCheck("lpValue", kLineSvrName);
    if (lpID == nullptr) ReportFailedCheck("lpID", kLineSvrId);
    if (lpValue == nullptr || lpID == nullptr) return 1;
    char svrName[kSvrNameLimit + 1];
    CopyCut(svrName, lpValue, kSvrNameLimit);
    CopyCut(id, lpID, kIdLimit);
    std::snprintf(m_szSvrIdentity, sizeof(m_szSvrIdentity), "%s%c%s", svrName, '#', id);
    if (appIdentityMissing) return 1;

    int32_t maxWaiting = 0;
    int32_t maxDelay = 0;
    if (IConfigNode* args = m_lpConfig->Child("args")) {
        // A count preset by a derived service wins over the configuration.
        if (m_nThreadNum == 0) {
            if (const char* text = args->Attr("thread_num")) {
                const int32_t count = PLEXA2::ParseConfigNumber(text);
                // A configured 0 becomes 1, while a negative count passes through here and is
                // turned into 0 further down, which means no workers at all.
                m_nThreadNum = count == 0 ? 1 : count;
            }
        }
        maxWaiting = ReadLimit(args, "max_waiting_messages");
        maxDelay = ReadLimit(args, "max_delay_times");
    }

    if (m_lpMsgFactory == nullptr) {
        ReportFailedCheck("m_lpMsgFactory", kLineMsgFactory);
        return 1;
    }
    if (m_nThreadNum == 0) m_nThreadNum = 1;
    if (m_nThreadNum < 0) m_nThreadNum = 0;
    // Zero workers counts as success: no lists are built, so the base Deliver returns 1 and Start
    // does nothing.
    if (m_nThreadNum == 0) return 0;
    // A second Initialise keeps the set it built first (its workers may run).
    if (m_lpThreads != nullptr) return 0;
    return BuildWorkerSet(maxWaiting, maxDelay);
}

int32_t CMessageServiceImpl::BuildWorkerSet(int32_t maxWaiting, int32_t maxDelay) {
    const int32_t count = m_nThreadNum;
    // The lists are published only once complete, so every other operation
    // can tell a worker set from none by the list pointers alone.
    CMessageServiceThread* threads = new (std::nothrow) CMessageServiceThread[count];
    // Each allocation is tried only if the one before it succeeded, so a null queues covers all
    // three failures. The trailing () zeroes the entries; a null handle is how Start and
    // JoinWorkers recognise a worker that was not started.
    PLEXA2::ThreadHandle* handles = threads ? new (std::nothrow) PLEXA2::ThreadHandle[count]() : nullptr;
    IESBQ** queues = handles ? new (std::nothrow) IESBQ*[count]() : nullptr;
    if (queues == nullptr) {
        std::fprintf(stderr, "CMessageServiceImpl::Initialise: no memory for %d workers\n", count);
        delete[] handles;
        delete[] threads;
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        threads[i].m_lpService = this;
        threads[i].m_nIndex = i;
        IESBQ* queue = m_lpMsgFactory->NewQueue();
        if (queue == nullptr) {
            std::fprintf(stderr, "CMessageServiceImpl::Initialise: the message factory gave no queue %d\n",
                         i);
            // Only the slots below i hold queues: a failure at i = 2 gives back queues 0 and 1.
            for (int32_t k = 0; k < i; ++k) m_lpMsgFactory->FreeQueue(queues[k]);
            delete[] queues;
            delete[] handles;
            delete[] threads;
            return 1;
        }
        queues[i] = queue;
        queue->SetMaxDelay(maxDelay);
        queue->SetCapacity(maxWaiting);
    }
    m_lpThreads = threads;
    m_lpHandles = handles;
    m_lpQueues = queues;
    return 0;
}
