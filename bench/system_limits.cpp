/*
 * Measures two bare hand-off rates. RunMinimalRing gives each pair a ring of fixed slots, where
 * one thread copies requests in and another copies them out. RunDispatchCeiling passes tokens from
 * sender threads through host queues to worker threads, which book them on the sender's window and
 * wake a sender that waits on a full one. Both let MeasureRate sample a running count twice and
 * then stop; the ring threads may leave requests unread, while the dispatch workers first empty
 * their queues.
 */
#include "bench/system_limits.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/system_common.h"
#include "client/sender_window.h"
#include "host/esb/message_factory.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"
#include "plexa_os/event.h"
#include "plexa_os/thread_mutex.h"
#include "plexa_os/word_wait.h"

namespace plexa_bench {

namespace {

constexpr int32_t kSlotBytes = 384;   // room for a 332-byte request, whole lines
// The producer does not check for a full ring; only the window holds it back. A window of 1000
// lets 1001 requests stand unread, so a window must stay below 2048.
constexpr int64_t kRingSlots = 2048;  // above any window we run

// A wait in the ring: pause, and give the core away now and then, so that
// pairs that outnumber the cores still make progress.
void RingPause(uint32_t* spins) {
    if ((++*spins & 63) == 0)
        std::this_thread::yield();
    else
        PLEXA2::detail::CpuPause();
}

struct Ring {
    alignas(64) std::atomic<int64_t> head{0};  // the producer's line
    alignas(64) std::atomic<int64_t> tail{0};  // the consumer's line
    alignas(64) std::unique_ptr<char[]> slots{new char[kRingSlots * kSlotBytes]};
};

void RingProduce(Ring& ring, int32_t window, int32_t refill, int32_t bytes, const std::atomic<bool>& stop) {
    std::unique_ptr<char[]> request(new char[bytes]);
    std::memset(request.get(), 1, static_cast<size_t>(bytes));
    int64_t head = 0;
    int64_t tailSeen = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        // tailSeen is an old copy that can only lag behind, so the ring is never fuller than it
        // suggests. The shared tail is read again only once the copy says the window is exceeded,
        // which spares the consumer's line in the other rounds.
        if (head - tailSeen > window) {
            tailSeen = ring.tail.load(std::memory_order_acquire);
            uint32_t spins = 0;
            while (head - tailSeen > refill && !stop.load(std::memory_order_relaxed)) {
                RingPause(&spins);
                tailSeen = ring.tail.load(std::memory_order_acquire);
            }
        }
        std::memcpy(&ring.slots[(head % kRingSlots) * kSlotBytes], request.get(), static_cast<size_t>(bytes));
        // Release publishes the copied slot along with the new head, so the consumer's acquire
        // load sees the whole request.
        ring.head.store(++head, std::memory_order_release);
    }
}

void RingConsume(Ring& ring, int32_t bytes, const std::atomic<bool>& stop) {
    std::unique_ptr<char[]> answer(new char[bytes]);
    int64_t tail = 0;
    int64_t headSeen = 0;
    uint32_t spins = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        if (tail == headSeen) {
            headSeen = ring.head.load(std::memory_order_acquire);
            if (tail == headSeen) {
                RingPause(&spins);
                continue;
            }
        }
        std::memcpy(answer.get(), &ring.slots[(tail % kRingSlots) * kSlotBytes], static_cast<size_t>(bytes));
        // Moved on after the copy out, since the producer may overwrite the slot once it sees the
        // new tail.
        ring.tail.store(++tail, std::memory_order_release);
    }
}

// Rate of `count()` over the window, after the warm-up.
template <typename Count>
double MeasureRate(Count count) {
    SleepSeconds(BenchTiming().warmupSeconds);
    const uint64_t before = count();
    const double start = NowSeconds();
    SleepSeconds(BenchTiming().windowSeconds);
    const uint64_t after = count();
    const double end = NowSeconds();
    // Divides by the time that really passed, as a sleep can overrun: 3000000 counts over 2.5 s
    // give 1200000 per second.
    return static_cast<double>(after - before) / (end - start);
}

struct DispatchSender {
    CSenderWindow window;
    PLEXA2::CEvent drained;
    alignas(64) std::atomic<uint64_t> answers{0};  // the workers' count, read by the main thread
};

// The core's round robin: one position under one mutex, on one line.
struct alignas(64) RoundRobin {
    PLEXA2::CThreadMutex mutex;
    int32_t position = 0;
};

// A queue carries the sender's window where the core carries the sender;
// the token message is never touched.
IMessageService* AsSender(DispatchSender& s) { return reinterpret_cast<IMessageService*>(&s); }
// Valid only for a pointer made by AsSender. It is just a label, so no IMessageService method may
// be called on it.
DispatchSender& FromSender(IMessageService* s) { return *reinterpret_cast<DispatchSender*>(s); }

}  // namespace

double RunMinimalRing(int32_t pairs, int32_t window, int32_t refill, int32_t bytes) {
    std::unique_ptr<Ring[]> rings(new Ring[pairs]);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < pairs; ++i) {
        threads.emplace_back(RingConsume, std::ref(rings[i]), bytes, std::cref(stop));
        threads.emplace_back(RingProduce, std::ref(rings[i]), window, refill, bytes, std::cref(stop));
    }
    // A consumer's tail is also the number of requests it has copied out, so no separate counter
    // is needed.
    const double rate = MeasureRate([&] {
        uint64_t sum = 0;
        for (int32_t i = 0; i < pairs; ++i) sum += static_cast<uint64_t>(rings[i].tail.load());
        return sum;
    });
    stop = true;
    for (auto& thread : threads) thread.join();
    return rate;
}

double RunDispatchCeiling(int32_t senders, int32_t window, int32_t refill) {
    plexa_host::CMessageFactory factory;
    std::unique_ptr<DispatchSender[]> windows(new DispatchSender[senders]);
    std::vector<IESBQ*> queues;
    std::vector<IEsbMessage*> tokens;
    RoundRobin roundRobin;
    std::atomic<bool> stop{false};
    std::atomic<bool> sendersEnded{false};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < senders; ++i) {
        queues.push_back(factory.NewQueue());
        tokens.push_back(factory.NewMessage());
        windows[i].window.BeginRound(INT32_MAX, 0);
    }
    for (int32_t w = 0; w < senders; ++w) {
        threads.emplace_back([&, w] {
            for (;;) {
                IMessageService* from = nullptr;
                // The wait has a limit so that an idle worker comes round to look at sendersEnded;
                // no null entry is queued to end it.
                IEsbMessage* token = queues[w]->Take(40, &from);
                if (token == nullptr) {
                    // Ends only with its queue empty, so that no token is left in it.
                    if (sendersEnded.load() && queues[w]->Count() == 0) return;
                    continue;
                }
                DispatchSender& s = FromSender(from);
                if (s.window.Book(refill).drained) s.drained.Set();
                s.answers.store(s.answers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            }
        });
    }
    for (int32_t i = 0; i < senders; ++i) {
        threads.emplace_back([&, i] {
            DispatchSender& s = windows[i];
            while (!stop.load(std::memory_order_relaxed)) {
                // Counted before the Put, because a worker may book the token before Put returns.
                s.window.CountSent();
                int32_t chosen = 0;
                if (senders >= 2) {
                    roundRobin.mutex.Acquire();
                    // With 4 senders the first token goes to queue 1, then 2, 3 and 0, whichever
                    // sender holds the mutex. A lone sender skips the lock and uses queue 0.
                    roundRobin.position = (roundRobin.position + 1) % senders;
                    chosen = roundRobin.position;
                    roundRobin.mutex.Release();
                }
                queues[chosen]->Put(tokens[i], AsSender(s));
                if (s.window.MarkWaitingIfFull(window, refill)) s.drained.Wait(-1);
            }
        });
    }
    const double rate = MeasureRate([&] {
        uint64_t sum = 0;
        for (int32_t i = 0; i < senders; ++i) sum += windows[i].answers.load(std::memory_order_relaxed);
        return sum;
    });
    stop = true;
    // A waiting sender is woken by the answers still coming; the workers
    // drain every queue before they end.
    for (int32_t i = 0; i < senders; ++i) windows[i].drained.Set();
    // Threads 0 to senders - 1 are the workers and the rest are the senders. The senders must be
    // joined before sendersEnded is set, or a worker could leave while a token is still to come.
    for (int32_t i = senders; i < 2 * senders; ++i) threads[i].join();
    sendersEnded = true;
    for (int32_t w = 0; w < senders; ++w) threads[w].join();
    for (IESBQ* queue : queues) factory.FreeQueue(queue);
    // The same token can be queued many times over, yet it is released once, after the queues are
    // gone.
    for (IEsbMessage* token : tokens) token->Release();
    return rate;
}

}  // namespace plexa_bench
