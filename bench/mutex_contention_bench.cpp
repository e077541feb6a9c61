// A mutex under contention: every thread takes it, does a short section (as
// the core's round-robin position and a sender's window are) and leaves it.
// Throughput must not collapse when threads outnumber what can spin.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

#include "plexa_os/thread_mutex.h"

namespace {

struct Shared {
    alignas(64) uint64_t position = 0;
};

template <typename Mutex>
struct Locked {
    Mutex mutex;
    Shared shared;
};

struct PlexaMutex {
    PLEXA2::CThreadMutex m;
    void lock() { m.Acquire(); }
    void unlock() { m.Release(); }
};

template <typename Mutex>
Locked<Mutex>& TheLock() {
    static Locked<Mutex> locked;
    return locked;
}

template <typename Mutex>
void BM_Contended(benchmark::State& state) {
    Locked<Mutex>& locked = TheLock<Mutex>();
    uint64_t outside = 0;
    for (auto _ : state) {
        locked.mutex.lock();
        locked.shared.position = (locked.shared.position + 1) % 8;
        locked.mutex.unlock();
        // Some work of the caller's own between two sections.
        for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(outside += i);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Contended, PlexaMutex)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Contended, std::mutex)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
