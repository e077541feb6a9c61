// The synchronous test: each sender sends one request and waits for its
// answer before it sends the next; every synprint_count answers it reports.
#include "client/any_send_thread.h"

#include "client/body_packing.h"
#include "client/client_console.h"
#include "client/norv_client.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"
#include "plexa_os/clock.h"

CAnySendThread::CAnySendThread(int32_t index) : m_lpClient(nullptr), m_event(false), m_nIndex(index) {}

int32_t CAnySendThread::Run() { return m_lpClient->SyncSendFunc(m_nIndex); }

namespace {

// Pause after a refused request, so that a chain that refuses everything is
// not flooded.
constexpr int32_t kRefusedPauseMs = 10;

}  // namespace

int32_t CNorvClient::SyncSendFunc(int32_t i) {
    CRequestBody body;
    if (!body.Prepare(this, i, 0)) return 0;
    PLEXA2::CEvent& answered = m_lpAnySendThreads[i]->m_event;
    int32_t& packets = m_packetCount[i];
    uint32_t start = PLEXA2::GetTimeSinceStart();

    while (!Stopped()) {
        IEsbMessage* message = m_lpMsgFactory->NewMessage();
        if (message == nullptr) {
            SleepUnlessStopped(10);
            continue;
        }
        message->Reset(plexa_layout::kKindRequest, m_nFunctionId);
        message->Field(plexa_layout::kTagSequence)->PutInt(packets, 0);
        message->Field(plexa_layout::kTagSyncSender)->PutInt(i, 0);
        IEsbField* address = message->Field(plexa_layout::kTagAddress);
        address->PutText(m_szName, plexa_layout::kAddressService);
        address->PutText(m_szSvrIdentity, plexa_layout::kAddressServer);
        body.WriteInto(message);
        if (Forward(message, nullptr) != 0) {
            // No answer can come for it: not waited for, not counted.
            norv_console::Print(m_lpConsole, "%s", norv_console::kTransferErr);
            message->Release();
            SleepUnlessStopped(kRefusedPauseMs);
            continue;
        }

        answered.Wait(-1);
        if (Stopped()) break;
        ++packets;
        if (packets % m_nSynPrintCount != 0) continue;
        const uint32_t now = PLEXA2::GetTimeSinceStart();
        const uint32_t interval = norv_console::Interval(now, start);
        norv_console::Print(m_lpConsole, norv_console::kSyncReport, i, static_cast<int32_t>(interval),
                            packets, norv_console::Speed(packets, interval));
        packets = 0;
        start = now;
    }
    return 0;
}

void CNorvClient::WakeSyncSender(IEsbMessage* message) {
    const int32_t d = message->Field(plexa_layout::kTagSyncSender)->IntAt(0);
    // An answer naming no sender of ours wakes nobody.
    if (d < 0 || d >= m_nSendThreadNum || m_lpAnySendThreads[d] == nullptr) return;
    m_lpAnySendThreads[d]->m_event.Set();
}
