/*
 * Measures request/answer throughput and round trips between sender threads and echo threads
 * joined by ZeroMQ inproc sockets. RunPairs does the whole run for both public entry points: it
 * binds the echo sockets, connects and starts the senders, waits for a first answer, warms up,
 * reads the counters before and after the window, then stops. Senders write their own slots while
 * the main thread reads them, so the figures are differences between two readings and no thread
 * pauses for the measurement. Shutdown has an order: the senders leave on the stop flag while the
 * echoes still answer, and the context shutdown then ends the echoes.
 */
#include "bench/zmq_peer.h"

#include <zmq.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/system_common.h"

namespace plexa_bench {

namespace {

// Aligned to 64 bytes so that two senders' counters do not share a cache line of that size and
// slow each other down.
struct alignas(64) SenderSlot {
    std::atomic<uint64_t> answers{0};
    plexa_host::CLatencyRecorder roundTrip;
};

// Set by whichever thread fails first; RunPairs clears it at the start, cuts its wait for answers
// short on it and withholds ok.
std::atomic<bool> g_socketFailed{false};

void Fail(const char* what) {
    // Only the first failure is worth a line; the rest follow from it.
    if (!g_socketFailed.exchange(true)) {
        std::fprintf(stderr, "zmq peer: %s: %s\n", what, zmq_strerror(zmq_errno()));
    }
}

// Every queue unbounded: the window, not a high-water mark, is what limits.
void* OpenSocket(void* context, int type) {
    void* socket = zmq_socket(context, type);
    if (socket == nullptr) {
        Fail("zmq_socket");
        return nullptr;
    }
    // Zero means no limit for the high-water marks. For linger it means that unsent messages are
    // dropped at close, so zmq_ctx_term does not wait for them.
    int unlimited = 0;
    int linger = 0;
    zmq_setsockopt(socket, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    return socket;
}

void Bump(std::atomic<uint64_t>& counter) {
    // One writer: a plain store keeps the hot path free of locked instructions.
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Busy polling: a receive that never sleeps, as our own waits spin.
int ReceiveMsg(zmq_msg_t* message, void* socket, bool busy) {
    if (!busy) return zmq_msg_recv(message, socket, 0);
    for (;;) {
        const int got = zmq_msg_recv(message, socket, ZMQ_DONTWAIT);
        // EAGAIN just says that nothing has arrived yet, so any other error ends the spin,
        // including the ETERM of a context shutdown.
        if (got >= 0 || zmq_errno() != EAGAIN) return got;
    }
}

int Receive(void* socket, void* buffer, size_t size, bool busy) {
    if (!busy) return zmq_recv(socket, buffer, size, 0);
    for (;;) {
        const int got = zmq_recv(socket, buffer, size, ZMQ_DONTWAIT);
        if (got >= 0 || zmq_errno() != EAGAIN) return got;
    }
}

// Echoes every request to whoever sent it until the context shuts down.
void EchoLoop(void* socket, bool routed, bool busy) {
    zmq_msg_t identity;
    zmq_msg_t body;
    zmq_msg_init(&identity);
    zmq_msg_init(&body);
    for (;;) {
        // A ROUTER socket delivers the sender's identity as a frame ahead of the body, and the
        // answer must begin with that identity to be routed back. A REP socket keeps the return
        // path itself, so only the body is seen here.
        if (routed) {
            if (ReceiveMsg(&identity, socket, busy) < 0) break;
            // The frames of one message arrive together, so the body needs no polling.
            if (zmq_msg_recv(&body, socket, 0) < 0) break;
            if (zmq_msg_send(&identity, socket, ZMQ_SNDMORE) < 0) break;
        } else if (ReceiveMsg(&body, socket, busy) < 0) {
            break;
        }
        // A successful send leaves the message empty, so it can take the next receive without
        // another init.
        if (zmq_msg_send(&body, socket, 0) < 0) break;
    }
    if (zmq_errno() != ETERM) Fail("echo");
    zmq_msg_close(&identity);
    zmq_msg_close(&body);
    zmq_close(socket);
}

void WindowedSender(void* socket, const PeerWindowSettings& s, SenderSlot& slot,
                    const std::atomic<bool>& stop) {
    std::unique_ptr<char[]> request(new char[s.payload]);
    std::unique_ptr<char[]> answer(new char[s.payload]);
    std::memset(request.get(), 1, static_cast<size_t>(s.payload));
    int32_t outstanding = 0;
    uint32_t sequence = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        // The payload must have room for the four bytes of the sequence number at its front.
        std::memcpy(request.get(), &sequence, sizeof sequence);
        ++sequence;
        if (zmq_send(socket, request.get(), static_cast<size_t>(s.payload), 0) < 0) return Fail("send");
        // With a window of 1000 and a refill of 500, the 1001st send starts the receiving, which
        // takes 501 answers and leaves 500 outstanding. From then on each round is 501 sends
        // followed by 501 answers.
        if (++outstanding <= s.window) continue;
        while (outstanding > s.refill) {
            if (zmq_recv(socket, answer.get(), static_cast<size_t>(s.payload), 0) < 0) return Fail("recv");
            --outstanding;
            Bump(slot.answers);
        }
    }
}

void OneAtATimeSender(void* socket, int32_t payload, bool busy, SenderSlot& slot,
                      const std::atomic<bool>& stop) {
    std::unique_ptr<char[]> request(new char[payload]);
    std::unique_ptr<char[]> answer(new char[payload]);
    std::memset(request.get(), 0, static_cast<size_t>(payload));
    uint32_t sequence = 0;
    auto previous = std::chrono::steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        std::memcpy(request.get(), &sequence, sizeof sequence);
        ++sequence;
        if (zmq_send(socket, request.get(), static_cast<size_t>(payload), 0) < 0) return Fail("send");
        if (Receive(socket, answer.get(), static_cast<size_t>(payload), busy) < 0) return Fail("recv");
        // The span between two answers is one whole cycle, as our probe measures it.
        auto now = std::chrono::steady_clock::now();
        slot.roundTrip.Record(static_cast<uint64_t>((now - previous).count()));
        previous = now;
        Bump(slot.answers);
    }
}

std::string Endpoint(int32_t i) { return "inproc://plexa-peer-" + std::to_string(i); }

uint64_t Total(const std::unique_ptr<SenderSlot[]>& slots, int32_t senders) {
    uint64_t total = 0;
    for (int32_t i = 0; i < senders; ++i) total += slots[i].answers.load(std::memory_order_relaxed);
    return total;
}

// Starts `senders` pairs, waits for answers, measures the window, shuts down.
PeerResult RunPairs(int32_t senders, bool windowed, const PeerWindowSettings& settings) {
    g_socketFailed = false;
    PeerResult result;
    void* context = zmq_ctx_new();
    std::unique_ptr<SenderSlot[]> slots(new SenderSlot[senders]);
    std::atomic<bool> stop{false};
    std::vector<std::thread> echoes;
    std::vector<std::thread> senderThreads;

    // Every echo socket is bound before any sender connects to it.
    std::vector<void*> servers;
    for (int32_t i = 0; i < senders; ++i) {
        void* server = OpenSocket(context, windowed ? ZMQ_ROUTER : ZMQ_REP);
        if (server == nullptr) break;
        if (zmq_bind(server, Endpoint(i).c_str()) != 0) Fail("bind");
        servers.push_back(server);
    }
    // A missing echo socket leaves the list short, and this condition then starts no sender at
    // all.
    for (int32_t i = 0; i < senders && static_cast<int32_t>(servers.size()) == senders; ++i) {
        void* client = OpenSocket(context, windowed ? ZMQ_DEALER : ZMQ_REQ);
        if (client == nullptr) break;
        // Spread: a DEALER connected to every echo thread sends to them in turn.
        for (int32_t j = 0; j < senders; ++j) {
            // Paired, sender 2 connects to endpoint 2 alone; spread among four senders, it
            // connects to endpoints 0 to 3.
            if (!(settings.spread || j == i)) continue;
            if (zmq_connect(client, Endpoint(j).c_str()) != 0) Fail("connect");
        }
        // The socket and the index are captured by value because they change with each turn of the
        // loop. The rest is held by reference, which works because the threads are joined before
        // RunPairs returns.
        senderThreads.emplace_back([&, client, i] {
            if (windowed)
                WindowedSender(client, settings, slots[i], stop);
            else
                OneAtATimeSender(client, settings.payload, settings.busyPoll, slots[i], stop);
            // Closed on the thread that used it; zmq_ctx_term cannot return while a socket of the
            // context is open.
            zmq_close(client);
        });
    }
    // A socket is used by one thread only: each moves to its own.
    for (void* server : servers) echoes.emplace_back(EchoLoop, server, windowed, settings.busyPoll);

    const Timing& timing = BenchTiming();
    const double deadline = NowSeconds() + 10.0;
    while (Total(slots, senders) == 0 && NowSeconds() < deadline && !g_socketFailed) SleepSeconds(0.001);
    SleepSeconds(timing.warmupSeconds);

    std::vector<uint64_t> before(static_cast<size_t>(senders));
    std::vector<plexa_host::CLatencyHistogram> latencyBefore(static_cast<size_t>(senders));
    const double start = NowSeconds();
    for (int32_t i = 0; i < senders; ++i) {
        before[i] = slots[i].answers.load(std::memory_order_relaxed);
        // AddTo fills an empty histogram with the recorder's state before the window; the same is
        // done after it, and Since is given both.
        slots[i].roundTrip.AddTo(latencyBefore[i]);
    }
    SleepSeconds(timing.windowSeconds);
    const double end = NowSeconds();
    for (int32_t i = 0; i < senders; ++i) {
        const uint64_t answered = slots[i].answers.load(std::memory_order_relaxed) - before[i];
        plexa_host::CLatencyHistogram latencyAfter;
        slots[i].roundTrip.AddTo(latencyAfter);
        result.roundTripPerSender.push_back(Since(latencyAfter, latencyBefore[i]));
        result.roundTrip.Merge(result.roundTripPerSender.back());
        // The measured time is the divisor, not windowSeconds, as a sleep may overrun: 3,000,000
        // answers in 2.5 s make 1,200,000 per second.
        result.perSender.push_back(static_cast<double>(answered) / (end - start));
        result.answersPerSecond += result.perSender.back();
    }

    stop = true;
    // A sender blocked in a receive sees the flag only after its answer. Shutting the context down
    // first would end that receive with ETERM and mark the run as failed.
    for (auto& thread : senderThreads) thread.join();
    // The echoes' receives now return ETERM, which EchoLoop takes as its normal end, and each echo
    // closes its socket before it is joined.
    zmq_ctx_shutdown(context);
    for (auto& thread : echoes) thread.join();
    zmq_ctx_term(context);
    result.ok = !g_socketFailed && static_cast<int32_t>(senderThreads.size()) == senders;
    return result;
}

}  // namespace

PeerResult RunPeerWindowed(const PeerWindowSettings& settings) {
    return RunPairs(settings.senders, true, settings);
}

PeerResult RunPeerOneAtATime(int32_t senders, int32_t payload, bool busyPoll) {
    // Window, refill and spread keep their defaults: the one-at-a-time sender does not read the
    // first two, and without spread each REQ socket has a single REP to talk to.
    PeerWindowSettings settings;
    settings.senders = senders;
    settings.payload = payload;
    settings.busyPoll = busyPoll;
    return RunPairs(senders, false, settings);
}

}  // namespace plexa_bench
