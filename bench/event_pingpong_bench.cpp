// Two threads hand a turn back and forth through two auto-reset events: the
// synchronous test's round trip in its barest form. The baseline does the same
// with the standard mutex and condition variable. Items per second are round
// trips per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plexa_os/event.h"

namespace {

// Auto-reset event from the standard library's parts.
class StdEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
        m_set = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

struct PlexaEvent {
    PLEXA2::CEvent event{false};
    void Set() { event.Set(); }
    void Wait() { event.Wait(-1); }
};

// Keeps the partner busy for `us` microseconds without sleeping.
void BusyFor(int64_t us) {
    if (us <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Argument: how long the partner works before it answers. At 0 the answer
// comes while the waiter still spins; at 50 us it comes after the waiter
// has gone to sleep, so both kinds pay a sleep and a wake-up.
template <typename Event>
void PingPong(benchmark::State& state) {
    const int64_t workUs = state.range(0);
    Event ping;
    Event pong;
    std::atomic<bool> done{false};
    std::thread partner([&] {
        for (;;) {
            ping.Wait();
            if (done.load(std::memory_order_relaxed)) break;
            BusyFor(workUs);
            pong.Set();
        }
    });
    for (auto _ : state) {
        ping.Set();
        pong.Wait();
    }
    done.store(true, std::memory_order_relaxed);
    ping.Set();
    partner.join();
    state.SetItemsProcessed(state.iterations());
}

void BM_PingPong_CEvent(benchmark::State& state) { PingPong<PlexaEvent>(state); }
void BM_PingPong_StdMutexCondVar(benchmark::State& state) { PingPong<StdEvent>(state); }

BENCHMARK(BM_PingPong_CEvent)->Arg(0)->Arg(50)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PingPong_StdMutexCondVar)->Arg(0)->Arg(50)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
