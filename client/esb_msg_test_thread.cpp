// The message codec benchmark: each thread rebuilds, serialises, parses and
// reads back one message of its own in a loop; nothing is sent.
#include "client/esb_msg_test_thread.h"

#include "client/body_packing.h"
#include "client/client_console.h"
#include "client/norv_client.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"
#include "plexa_os/clock.h"

// Runs one benchmark loop per thread object: Run hands the thread's index to the client's
// EsbMsgTestFunc, so m_lpClient must be set before the thread starts. The loop takes one message
// from the client's factory and reuses it for each cycle, filling it, turning it into bytes,
// loading those bytes back and reading the fields. The threads share the client's settings,
// console and stop flag, while filler, message and counters are local to each call.
CEsbMsgTestThread::CEsbMsgTestThread(int32_t index) : m_lpClient(nullptr), m_nIndex(index) {}

int32_t CEsbMsgTestThread::Run() { return m_lpClient->EsbMsgTestFunc(m_nIndex); }

namespace {

// Ends the thread's message with the thread.
struct MessageHolder {
    IEsbMessage* message = nullptr;
    // Covers each way out of the loop function; the pointer is still null when the stop arrives
    // before the factory has supplied a message.
    ~MessageHolder() {
        if (message != nullptr) message->Release();
    }
};

void WriteAddressTag(IEsbField* field, const char* server, const char* name) {
    field->PutText(server, 2);
    field->PutText(name, 3);
    field->PutText("test", 0);
    field->PutText("test", 1);
    field->PutInt(1, 4);
    field->PutInt(1, 5);
}

// The values are dropped on purpose: only the cost of the reads counts. Keep the positions in step
// with WriteAddressTag, 0 to 3 as text, 4 and 5 as numbers.
void ReadAddressTag(IEsbField* field) {
    field->TextAt(2);
    field->TextAt(3);
    field->TextAt(0);
    field->TextAt(1);
    field->IntAt(4);
    field->IntAt(5);
}

}  // namespace

int32_t CNorvClient::EsbMsgTestFunc(int32_t i) {
    Filler filler = AllocateFiller(m_nPackSize, 0);
    if (filler == nullptr) {
        norv_console::Print(m_lpDiagnostics,
                            "norvclient: benchmark thread %d cannot allocate a filler of pack_size %d bytes "
                            "and ends\n",
                            i, m_nPackSize);
        return 0;
    }
    if (!SleepUnlessStopped(1000)) return 0;
    uint32_t start = PLEXA2::GetTimeSinceStart();
    MessageHolder holder;
    while ((holder.message = m_lpMsgFactory->NewMessage()) == nullptr) {
        if (!SleepUnlessStopped(10)) return 0;
    }
    IEsbMessage* message = holder.message;

    int32_t cycles = 0;
    while (!Stopped()) {
        message->Reset(plexa_layout::kKindRequest, plexa_layout::kCodeCodecBenchmark);
        message->Field(plexa_layout::kTagCodecWordA)->PutInt(2, 0);
        message->Field(plexa_layout::kTagCodecWordB)->PutInt(6, 0);
        WriteAddressTag(message->Field(plexa_layout::kTagCodecAddressA), m_szSvrIdentity, m_szName);
        WriteAddressTag(message->Field(plexa_layout::kTagCodecAddressB), m_szSvrIdentity, m_szName);
        IEsbField* route = message->Field(plexa_layout::kTagAddress);
        route->PutText(m_szSvrIdentity, plexa_layout::kAddressServer);
        route->PutText(m_szName, plexa_layout::kAddressService);
        route->PutInt(1, 0);
        route->PutInt(1, 3);
        route->PutInt(1, 4);
        message->Field(plexa_layout::kTagBody)->PutBytes(filler.get(), m_nPackSize);

        int32_t length = 0;
        const void* wire = message->Serialize(&length);
        message->Load(wire, length);

        message->Field(plexa_layout::kTagAnswerCode)->IntAt(0);
        message->Field(plexa_layout::kTagCodecReadOnly)->IntAt(0);
        message->Field(plexa_layout::kTagCodecWordA)->IntAt(0);
        message->Field(plexa_layout::kTagCodecWordB)->IntAt(0);
        ReadAddressTag(message->Field(plexa_layout::kTagCodecAddressA));
        ReadAddressTag(message->Field(plexa_layout::kTagCodecAddressB));
        route = message->Field(plexa_layout::kTagAddress);
        route->TextAt(plexa_layout::kAddressServer);
        route->TextAt(plexa_layout::kAddressService);
        route->TextAt(0);
        route->IntAt(3);
        route->IntAt(4);
        message->Field(plexa_layout::kTagBody)->BytesAt(&length, 0);

        ++cycles;
        if (cycles % m_nSynPrintCount != 0) continue;
        const uint32_t now = PLEXA2::GetTimeSinceStart();
        const uint32_t interval = norv_console::Interval(now, start);
        norv_console::Print(m_lpConsole, norv_console::kEsbReport, i, cycles, static_cast<int32_t>(interval),
                            norv_console::Speed(cycles, interval));
        cycles = 0;
        start = now;
    }
    return 0;
}
