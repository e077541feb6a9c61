// The asynchronous windowed test: each sender keeps at most transfer_num
// requests in flight and, once over it, waits until only wait_num are left;
// the workers book the answers and end the rounds.
#include "client/send_thread.h"

#include "client/body_packing.h"
#include "client/client_console.h"
#include "client/norv_client.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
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
    if (!body.Prepare(this, i, 1)) return 0;
    if (!SleepUnlessStopped(m_nRegWaitTime)) return 0;

    if (m_nSendNum < 1) {
        // No round can complete: stay idle until the stop wakes this sender.
        while (!Stopped()) m_roundEvent[i].Wait(-1);
        return 0;
    }

    PLEXA2::CThreadMutex& mutex = m_senderMutex[i];
    while (!Stopped()) {
        mutex.Acquire();
        m_inFlightCount[i] = 0;
        m_roundTarget[i] = m_nSendNum;
        m_roundStartTick[i] = static_cast<int32_t>(PLEXA2::GetTimeSinceStart());
        mutex.Release();
        norv_console::Print(m_lpConsole, norv_console::kRoundStart, i);

        for (int32_t step = 0; step < m_nSendNum; ++step) {
            if (Stopped()) return 0;
            IEsbMessage* message = m_lpMsgFactory->NewMessage();
            if (message == nullptr) {
                SleepUnlessStopped(10);
                StepNotAccepted(i, false);
                continue;
            }
            message->Reset(0, m_nFunctionId);
            message->Field(11)->PutInt(step, 0);
            IEsbField* address = message->Field(100);
            address->PutText(m_szName, 2);
            address->PutText(m_szSvrIdentity, 1);
            message->Field(12)->PutInt(i, 0);
            if (!body.WriteInto(message, this, i)) {
                // A request without the configured body would measure something else.
                message->Release();
                return 0;
            }

            // Counted before it leaves: its answer may be booked before Forward returns.
            mutex.Acquire();
            ++m_inFlightCount[i];
            mutex.Release();
            if (Forward(message, nullptr) != 0) {
                norv_console::Print(m_lpConsole, "%s", norv_console::kTransferErr);
                message->Release();
                StepNotAccepted(i, true);
                continue;
            }

            mutex.Acquire();
            const bool full =
                m_inFlightCount[i] > m_nTransferNum && m_inFlightCount[i] > DrainTarget(m_nWaitNum);
            if (full) m_waitFlag[i] = 1;
            mutex.Release();
            if (full) {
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
    m_senderMutex[i].Acquire();
    if (wasCounted) --m_inFlightCount[i];
    --m_roundTarget[i];
    // Only the last step can bring the target down to the answers already in.
    const bool complete = m_receivedCount[i] == m_roundTarget[i];
    if (complete) {
        received = m_receivedCount[i];
        m_receivedCount[i] = 0;
    }
    const uint32_t start = static_cast<uint32_t>(m_roundStartTick[i]);
    m_senderMutex[i].Release();
    if (complete) FinishRound(i, received, start);
}

void CNorvClient::BookAsyncAnswer(IEsbMessage* message) {
    const int32_t d = message->Field(12)->IntAt(0);
    // An answer naming no sender of ours changes nothing.
    if (d < 0 || d >= m_nSendThreadNum || m_lpSendThreads[d] == nullptr) return;

    bool drained = false;
    bool complete = false;
    bool overflow = false;
    int32_t received = 0;
    m_senderMutex[d].Acquire();
    if (m_inFlightCount[d] <= 0 || m_receivedCount[d] >= m_roundTarget[d]) {
        // Past the count: no request of the round waits for it, so it is not booked.
        overflow = true;
    } else {
        --m_inFlightCount[d];
        ++m_receivedCount[d];
        if (m_waitFlag[d] != 0 && m_inFlightCount[d] <= DrainTarget(m_nWaitNum)) {
            m_waitFlag[d] = 0;
            drained = true;
        }
        if (m_receivedCount[d] == m_roundTarget[d]) {
            complete = true;
            received = m_receivedCount[d];
            m_receivedCount[d] = 0;
        }
    }
    const uint32_t start = static_cast<uint32_t>(m_roundStartTick[d]);
    m_senderMutex[d].Release();

    if (drained) m_startEvent[d].Set();
    if (complete) FinishRound(d, received, start);
    if (overflow) norv_console::Print(m_lpConsole, "%s", norv_console::kRoundOverflow);
}

void CNorvClient::FinishRound(int32_t index, int32_t received, uint32_t startTick) {
    const uint32_t interval = norv_console::Interval(PLEXA2::GetTimeSinceStart(), startTick);
    norv_console::Print(m_lpConsole, norv_console::kRoundEnd, index, static_cast<int32_t>(interval),
                        norv_console::Speed(received, interval));
    m_roundEvent[index].Set();
}
