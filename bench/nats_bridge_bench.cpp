// The request round trip three ways, in one run, with the same request:
//   InProcess  client -> answering service (inline) -> client
//   RawNats    the NATS hop alone: publish with a reply subject, a bare
//              echo responder, the reply read back; no codec, no table
//   Bridge     client -> bridge -> NATS -> serve -> NATS -> bridge -> client
// Bridge over RawNats is what the bridge and serve add to the hop. The far
// side (serve and the raw echo) runs in a child process, so a profile of
// this process shows the client side alone. The server's own counters
// (/varz of its monitoring port) give the messages it carried per request.
#include <benchmark/benchmark.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "../tests/nats/nats_server_fixture.h"
#include "../tests/support/stub_service.h"
#include "host/answer/answer_service.h"
#include "host/esb/message_factory.h"
#include "host/nats/nats_bridge.h"
#include "host/nats/serve.h"
#include "interfaces/iesb_message.h"
#include "interfaces/message_layout.h"

namespace {

constexpr char kSubject[] = "plexa.bench.requests";
constexpr char kRawSubject[] = "plexa.bench.raw";
constexpr int kBodyBytes = 128;

nats_test::NatsServer g_server;
int g_monitorPort = 0;
pid_t g_farSide = -1;

plexa_host::CMessageFactory& Factory() {
    static plexa_host::CMessageFactory factory;
    return factory;
}

// The client's end: counts answers and ends them.
class Sink : public test_support::StubService {
public:
    Sink() : StubService("client") {}
    std::atomic<uint64_t> answers{0};
    std::atomic<uint64_t> timedOut{0};
    int32_t Deliver(IEsbMessage* m, IMessageService*) override {
        if (m->Field(plexa_layout::kTagTimedOut)->IntAt(0) == 1)
            timedOut.fetch_add(1, std::memory_order_relaxed);
        m->Release();
        answers.fetch_add(1, std::memory_order_release);
        return 0;
    }
};

// A request as the asynchronous sender builds it.
IEsbMessage* Request(int32_t sequence) {
    static const char body[kBodyBytes] = {1};
    IEsbMessage* m;
    while ((m = Factory().NewMessage()) == nullptr) {
    }
    m->Reset(0, 1001);
    m->Field(11)->PutInt(sequence, 0);
    m->Field(100)->PutText("client", 2);
    m->Field(100)->PutText("svr#7", 1);
    m->Field(12)->PutInt(0, 0);
    m->Field(8)->PutBytes(body, kBodyBytes);
    return m;
}

// One sender with at most `window` requests outstanding.
void RunWindowed(benchmark::State& state, IMessageService* next, Sink& sink) {
    const uint64_t window = static_cast<uint64_t>(state.range(0));
    uint64_t sent = 0;
    for (auto _ : state) {
        while (sent - sink.answers.load(std::memory_order_acquire) >= window) std::this_thread::yield();
        IEsbMessage* m = Request(static_cast<int32_t>(sent));
        while (next->Deliver(m, &sink) != 0) std::this_thread::yield();
        ++sent;
    }
    while (sink.answers.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

double Varz(const char* key) { return nats_test::VarzNumber(g_monitorPort, key); }

void BM_InProcess(benchmark::State& state) {
    Sink sink;
    plexa_host::CAnswerService answer(&Factory(), plexa_host::AnswerOptions{});
    answer.SetPrevious(&sink);
    RunWindowed(state, &answer, sink);
    answer.Stop();
}

void BM_Bridge(benchmark::State& state) {
    Sink sink;
    plexa_nats::BridgeOptions options;
    options.connection.url = g_server.Url();
    options.connection.send_asap = state.range(1) != 0;
    options.subject = kSubject;
    options.timeout_ms = 10000;
    std::string error;
    plexa_nats::CNatsBridge* bridge = plexa_nats::CNatsBridge::Create(options, &Factory(), &error);
    if (bridge == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    bridge->SetPrevious(&sink);
    double inBefore = Varz("in_msgs"), outBefore = Varz("out_msgs");
    RunWindowed(state, bridge, sink);
    double in = Varz("in_msgs") - inBefore, out = Varz("out_msgs") - outBefore;
    bridge->Stop();
    plexa_nats::BridgeStats stats = bridge->Stats();
    plexa_host::CLatencyHistogram::Summary rtt = bridge->RoundTrips().Summarize();
    double requests = static_cast<double>(stats.published);
    state.counters["timed_out"] = static_cast<double>(stats.timed_out);
    state.counters["rtt_p50_us"] = rtt.p50 / 1e3;
    state.counters["rtt_p99_us"] = rtt.p99 / 1e3;
    if (inBefore >= 0 && requests > 0) {
        state.counters["server_in_per_req"] = in / requests;
        state.counters["server_out_per_req"] = out / requests;
    }
    bridge->Release();
}

// The hop alone, with the same bytes the bridge would publish.
void BM_RawNats(benchmark::State& state) {
    natsConnection* nc = nullptr;
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    natsOptions_SetURL(opts, g_server.Url().c_str());
    natsOptions_SetSendAsap(opts, state.range(1) != 0);
    natsStatus connected = natsConnection_Connect(&nc, opts);
    natsOptions_Destroy(opts);
    if (connected != NATS_OK) {
        state.SkipWithError("no connection");
        return;
    }
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    std::string prefix = std::string(inbox) + ".";
    natsInbox_Destroy(inbox);
    natsSubscription* sub = nullptr;
    natsConnection_SubscribeSync(&sub, nc, (prefix + "*").c_str());
    natsSubscription_SetPendingLimits(sub, -1, -1);
    std::atomic<uint64_t> answers{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            natsMsg* msg = nullptr;
            if (natsSubscription_NextMsg(&msg, sub, 50) == NATS_OK) {
                natsMsg_Destroy(msg);
                answers.fetch_add(1, std::memory_order_release);
            }
        }
    });
    IEsbMessage* sample = Request(0);
    int32_t length = 0;
    const void* bytes = sample->Serialize(&length);
    const uint64_t window = static_cast<uint64_t>(state.range(0));
    uint64_t sent = 0;
    char reply[256];
    for (auto _ : state) {
        while (sent - answers.load(std::memory_order_acquire) >= window) std::this_thread::yield();
        std::snprintf(reply, sizeof reply, "%s%" PRIx64, prefix.c_str(), sent);
        natsConnection_PublishRequest(nc, kRawSubject, reply, bytes, length);
        ++sent;
    }
    while (answers.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    stop = true;
    reader.join();
    sample->Release();
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    natsConnection_Close(nc);
    natsConnection_Destroy(nc);
}

// The far side, in a child: serve on kSubject and a bare echo on kRawSubject.
[[noreturn]] void FarSide(const std::string& url) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    plexa_nats::ServeOptions options;
    options.connection.url = url;
    options.subject = kSubject;
    plexa_nats::CNatsServe serve;
    std::string error;
    if (!serve.Start(options, &error)) _exit(3);
    natsConnection* nc = nullptr;
    natsSubscription* sub = nullptr;
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    natsOptions_SetURL(opts, url.c_str());
    natsOptions_SetSendAsap(opts, true);  // as serve's own connection
    natsConnection_Connect(&nc, opts);
    natsOptions_Destroy(opts);
    natsConnection_Subscribe(
        &sub, nc, kRawSubject,
        [](natsConnection* c, natsSubscription*, natsMsg* msg, void*) {
            natsConnection_Publish(c, natsMsg_GetReply(msg), natsMsg_GetData(msg),
                                   natsMsg_GetDataLength(msg));
            natsMsg_Destroy(msg);
        },
        nullptr);
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_Flush(nc);
    int sig = 0;
    sigwait(&stop, &sig);
    serve.Stop();
    _exit(0);
}

}  // namespace

// Arguments: the window, and whether the client's publishes go out at once.
BENCHMARK(BM_InProcess)->Arg(1)->Arg(64)->Arg(512)->UseRealTime();
BENCHMARK(BM_RawNats)->ArgsProduct({{1, 64, 512}, {1, 0}})->UseRealTime();
BENCHMARK(BM_Bridge)->ArgsProduct({{1, 64, 512}, {1, 0}})->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!nats_test::NatsServer::Installed()) {
        std::fprintf(stderr, "nats-server is not installed: nothing to measure\n");
        return 0;
    }
    g_monitorPort = nats_test::FreeLoopbackPort();
    if (!g_server.Start({"-m", std::to_string(g_monitorPort)})) {
        std::fprintf(stderr, "nats-server did not start\n");
        return 1;
    }
    // Before any thread of ours exists, so the child starts clean.
    g_farSide = fork();
    if (g_farSide == 0) FarSide(g_server.Url());
    // The far side is ready once both subjects have a subscriber.
    nats_test::WaitUntil([] { return Varz("subscriptions") >= 2; }, 10000);
    benchmark::RunSpecifiedBenchmarks();
    kill(g_farSide, SIGTERM);
    waitpid(g_farSide, nullptr, 0);
    g_server.Stop();
    benchmark::Shutdown();
    return 0;
}
