// Start: the registration down the chain; HandleMessage: its answer starts
// the test, every other message is an answer of the running mode.
#include "client/client_console.h"
#include "client/norv_client.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"
#include "plexa_os/clock.h"

namespace {

// How long Start waits for a message for the registration, and how often it asks.
constexpr uint32_t kRegistrationWaitMs = 1000;
constexpr int32_t kRetryMs = 10;

}  // namespace

IEsbMessage* CNorvClient::NewRegistrationMessage() {
    if (m_lpMsgFactory == nullptr) return nullptr;
    const uint32_t start = PLEXA2::GetTimeSinceStart();
    for (;;) {
        if (IEsbMessage* message = m_lpMsgFactory->NewMessage()) return message;
        if (PLEXA2::GetTimeSinceStart() - start >= kRegistrationWaitMs) return nullptr;
        PLEXA2::SleepX(kRetryMs);
    }
}

int32_t CNorvClient::Start() {
    // The workers run from here on, so the answer can be handled.
    CMessageServiceImpl::Start();

    IEsbMessage* registration = NewRegistrationMessage();
    if (registration == nullptr) {
        norv_console::Print(m_lpDiagnostics,
                            "norvclient: no message from the factory for the registration; the test does not "
                            "start\n");
        return 1;
    }
    registration->Reset(plexa_layout::kKindRegistration, plexa_layout::kCodeRegistration);
    IEsbField* address = registration->Field(plexa_layout::kTagAddress);
    address->PutText(m_szSvrIdentity, plexa_layout::kAddressServer);
    address->PutText(m_szName, plexa_layout::kAddressService);
    if (Forward(registration, nullptr) != 0) registration->Release();

    if (m_nSendFlag == 0) {
        norv_console::Print(m_lpConsole, "%s", norv_console::kAsyncTestStart);
        // They wait for the registration answer before they send.
        StartTestThreads();
    }
    return 0;
}

int32_t CNorvClient::HandleMessage(IEsbMessage* message, IMessageService* /*sender*/,
                                   int32_t /*queueIndex*/) {
    if (message->Field(plexa_layout::kTagAnswerMark)->IntAt(0) == plexa_layout::kRegistrationAnswerMark) {
        if (message->Field(plexa_layout::kTagAnswerCode)->IntAt(0) == plexa_layout::kRegistrationAnswerCode)
            OnRegistrationAnswer();
    } else if (m_nSendFlag == 0) {
        BookAsyncAnswer(message);
    } else if (m_nSendFlag != 1) {
        WakeSyncSender(message);
    }
    message->Release();
    return 0;
}

void CNorvClient::OnRegistrationAnswer() {
    if (m_nSendFlag == 0) {
        // Only the first answer releases the senders: a start event set again
        // would open a window that is full.
        if (m_bRegistrationAnswered.exchange(true)) return;
        for (int32_t i = 0; i < m_nSendThreadNum; ++i) m_startEvent[i].Set();
        return;
    }
    // Every answer says the test begins; the threads already running are
    // not started again.
    norv_console::Print(m_lpConsole, "%s",
                        m_nSendFlag == 1 ? norv_console::kEsbTestStart : norv_console::kSyncTestStart);
    if (!SleepUnlessStopped(m_nRegWaitTime)) return;
    StartTestThreads();
}
