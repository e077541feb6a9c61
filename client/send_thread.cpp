// The asynchronous windowed test: each sender keeps at most transfer_num
// requests in flight and, once over it, waits until only wait_num are left;
// the workers book the answers and end the rounds.
#include "client/send_thread.h"

#include "client/body_packing.h"
#include "client/client_console.h"
#include "client/norv_client.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"
#include "plexa_os/clock.h"

CSendThread::CSendThread(int32_t index) : m_lpClient(nullptr), m_nIndex(index) {}

int32_t CSendThread::Run() {
    m_lpClient->AsyncSendFunc(m_nIndex);
    return 0;
}

namespace {

// In-flight count at which a full window opens again. A window that cannot
// drain to a negative count opens when every accepted request is answered.
int32_t DrainTarget(int32_t waitNum) { return waitNum > 0 ? waitNum : 0; }

}  // namespace

int32_t CNorvClient::AsyncSendFunc(int32_t i) {
    m_startEvent[i].Wait(-1);
    if (Stopped()) return 0;
    CRequestBody body;
    if (!body.PrepareFiller(this, i, 1)) return 0;
    if (!SleepUnlessStopped(m_nRegWaitTime)) return 0;
    body.TakePacker(this);

    if (m_nSendNum < 1) {
        // No round can complete: stay idle until the stop wakes this sender.
        while (!Stopped()) m_roundEvent[i].Wait(-1);
        return 0;
    }

    CSenderWindow& window = m_window[i];
    const int32_t drainTarget = DrainTarget(m_nWaitNum);
    while (!Stopped()) {
        window.BeginRound(m_nSendNum, static_cast<int32_t>(PLEXA2::GetTimeSinceStart()));
        norv_console::Print(m_lpConsole, norv_console::kRoundStart, i);

        for (int32_t step = 0; step < m_nSendNum; ++step) {
            if (Stopped()) return 0;
            IEsbMessage* message = m_lpMsgFactory->NewMessage();
            if (message == nullptr) {
                SleepUnlessStopped(10);
                StepNotAccepted(i, false);
                continue;
            }
            message->Reset(plexa_layout::kKindRequest, m_nFunctionId);
            message->Field(plexa_layout::kTagSequence)->PutInt(step, 0);
            IEsbField* address = message->Field(plexa_layout::kTagAddress);
            address->PutText(m_szName, plexa_layout::kAddressService);
            address->PutText(m_szSvrIdentity, plexa_layout::kAddressServer);
            message->Field(plexa_layout::kTagAsyncSender)->PutInt(i, 0);
            body.WriteInto(message);

            window.CountSent();
            if (Forward(message, nullptr) != 0) {
                norv_console::Print(m_lpConsole, "%s", norv_console::kTransferErr);
                message->Release();
                StepNotAccepted(i, true);
                continue;
            }
            if (window.MarkWaitingIfFull(m_nTransferNum, drainTarget)) {
                m_startEvent[i].Wait(-1);
                if (Stopped()) return 0;
            }
        }
        m_roundEvent[i].Wait(-1);
        if (Stopped()) return 0;
        if (!SleepUnlessStopped(m_nSleepTime)) return 0;
    }
    return 0;
}

void CNorvClient::StepNotAccepted(int32_t i, bool wasCounted) {
    int32_t received = 0;
    uint32_t start = 0;
    if (m_window[i].Withdraw(wasCounted, &received, &start)) FinishRound(i, received, start);
}

void CNorvClient::BookAsyncAnswer(IEsbMessage* message) {
    const int32_t d = message->Field(plexa_layout::kTagAsyncSender)->IntAt(0);
    // An answer naming no sender of ours changes nothing.
    if (d < 0 || d >= m_nSendThreadNum || m_lpSendThreads[d] == nullptr) return;

    const CSenderWindow::Booking booking = m_window[d].Book(DrainTarget(m_nWaitNum));
    if (booking.drained) m_startEvent[d].Set();
    if (booking.complete) FinishRound(d, booking.received, booking.startTick);
    if (booking.overflow) norv_console::Print(m_lpConsole, "%s", norv_console::kRoundOverflow);
}

void CNorvClient::FinishRound(int32_t index, int32_t received, uint32_t startTick) {
    const uint32_t interval = norv_console::Interval(PLEXA2::GetTimeSinceStart(), startTick);
    norv_console::Print(m_lpConsole, norv_console::kRoundEnd, index, static_cast<int32_t>(interval),
                        norv_console::Speed(received, interval));
    m_roundEvent[index].Set();
}
