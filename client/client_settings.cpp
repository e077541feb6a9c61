// Initialise: the test settings, the input parameters and the thread objects.
#include <new>

#include "client/any_send_thread.h"
#include "client/client_console.h"
#include "client/esb_msg_test_thread.h"
#include "client/norv_client.h"
#include "client/send_thread.h"
#include "common/config_number.h"
#include "interfaces/iconfig_node.h"

namespace {

// The attribute's number, or `absent` when the attribute is missing.
int32_t ReadNumber(IConfigNode* node, const char* key, int32_t absent) {
    const char* text = node->Attr(key);
    return text != nullptr ? PLEXA2::ParseConfigNumber(text) : absent;
}

}  // namespace

int32_t CNorvClient::Initialise() {
    const int32_t base = CMessageServiceImpl::Initialise();
    // Without the plug-in node (reported by the base part) there is nothing to read.
    if (m_lpConfig != nullptr) {
        if (IConfigNode* args = m_lpConfig->Child("args")) ReadArgs(args);
        if (IConfigNode* sub = m_lpConfig->Child("sub")) ReadSub(sub);
    }
    CreateTestThreads();
    // The host must learn that a service whose base part failed cannot run.
    return base != 0 ? 1 : 0;
}

void CNorvClient::ReadArgs(IConfigNode* args) {
    m_nSendNum = ReadNumber(args, "send_num", 10000);
    m_nTransferNum = ReadNumber(args, "transfer_num", 10000);
    m_nWaitNum = ReadNumber(args, "wait_num", 10000);
    m_nPackSize = ReadNumber(args, "pack_size", 200);
    m_nSleepTime = ReadNumber(args, "sleeptime", 1000);
    if (m_nWaitNum > m_nTransferNum) m_nWaitNum = m_nTransferNum;
    m_nSendFlag = ReadNumber(args, "send_flag", 0);
    if (m_nSendFlag > 2) m_nSendFlag = 2;
    m_nSendThreadNum = ReadNumber(args, "sendthread_num", 1);
    if (m_nSendThreadNum > kMaxSenders) m_nSendThreadNum = kMaxSenders;
    m_nSynPrintCount = ReadNumber(args, "synprint_count", 1000);
    m_nRegWaitTime = ReadNumber(args, "reg_wait_time", 1000);

    // Values the loops cannot work with: said once, replaced by a safe one.
    // Only the synchronous test and the benchmark read synprint_count.
    if (m_nSendFlag != 0 && m_nSynPrintCount < 1) {
        norv_console::Print(m_lpDiagnostics, "norvclient: synprint_count %d is below 1; 1000 is used\n",
                            m_nSynPrintCount);
        m_nSynPrintCount = 1000;
    }
    if (m_nPackSize < 0) {
        norv_console::Print(m_lpDiagnostics, "norvclient: pack_size %d is below 0; 0 is used\n", m_nPackSize);
        m_nPackSize = 0;
    }
    if (m_nSendFlag == 0 && m_nSendNum < 1) {
        norv_console::Print(m_lpDiagnostics,
                            "norvclient: send_num %d is below 1; the asynchronous senders send nothing\n",
                            m_nSendNum);
    }
}

void CNorvClient::ReadSub(IConfigNode* sub) {
    if (const char* id = sub->Attr("id")) m_nFunctionId = PLEXA2::ParseConfigNumber(id);
    IConfigNode* inparams = sub->Child("inparams");
    if (inparams == nullptr) return;
    int32_t kept = 0;
    int32_t seen = 0;
    for (IConfigNode* in = inparams->Child("in"); in != nullptr; in = in->Next()) {
        ++seen;
        if (kept == kMaxInParams) continue;
        const char* name = in->Attr("name");
        const char* value = in->Attr("value");
        const char* type = in->Attr("type");
        m_lpParamNames[kept] = name != nullptr ? name : "";
        m_lpParamValues[kept] = value != nullptr ? value : "";
        // No type: declared with type 0, which puts no value.
        m_paramTypes[kept] = type != nullptr ? type[0] : '\0';
        ++kept;
    }
    m_nParamCount = kept;
    if (seen > kept) {
        norv_console::Print(m_lpDiagnostics,
                            "norvclient: inparams has %d in entries; the first %d are used, %d left out\n",
                            seen, kept, seen - kept);
    }
}

void CNorvClient::CreateTestThreads() {
    for (int32_t i = 0; i < m_nSendThreadNum; ++i) {
        // Initialise is not meant to run twice; a second run creates nothing new.
        if (TestThread(i) != nullptr) continue;
        PLEXA2::CThread* created = nullptr;
        if (m_nSendFlag == 0) {
            CSendThread* thread = new (std::nothrow) CSendThread(i);
            if (thread != nullptr) thread->m_lpClient = this;
            m_lpSendThreads[i] = thread;
            created = thread;
        } else if (m_nSendFlag == 1) {
            CEsbMsgTestThread* thread = new (std::nothrow) CEsbMsgTestThread(i);
            if (thread != nullptr) thread->m_lpClient = this;
            m_lpEsbTestThreads[i] = thread;
            created = thread;
        } else {
            CAnySendThread* thread = new (std::nothrow) CAnySendThread(i);
            if (thread != nullptr) thread->m_lpClient = this;
            m_lpAnySendThreads[i] = thread;
            m_packetCount[i] = 1;
            created = thread;
        }
        if (created == nullptr) {
            norv_console::Print(m_lpDiagnostics, "norvclient: no memory for sender %d; %d senders run\n", i,
                                i);
            m_nSendThreadNum = i;
            break;
        }
    }
}
