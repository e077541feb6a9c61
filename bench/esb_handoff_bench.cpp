// Hand-off: putter threads take messages from the factory and put them into
// a queue, one taker takes and releases them. The host queue against a
// std::mutex + std::condition_variable + std::deque queue and against
// moodycamel's BlockingConcurrentQueue, with the same factory and messages,
// 1 and 4 putters to one taker.
#include <benchmark/benchmark.h>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/esb/esb_queue.h"
#include "host/esb/message_factory.h"

namespace {

constexpr int kMessagesPerRound = 400000;
// Messages a putter may have in flight; without a window the putters outrun
// the taker and the run measures memory growth instead of the queue.
constexpr int kWindow = 1024;
constexpr int32_t kTakeMs = 40;  // what the service's workers wait for

using Entry = std::pair<IEsbMessage*, IMessageService*>;

// The sender of an entry names its putter, so the taker can credit it.
IMessageService* SenderOf(int putter) {
    return reinterpret_cast<IMessageService*>(static_cast<uintptr_t>(putter + 1));
}
int PutterOf(IMessageService* sender) { return static_cast<int>(reinterpret_cast<uintptr_t>(sender)) - 1; }

// Per putter: messages its taker has released, written by the taker only.
struct alignas(64) Done {
    std::atomic<int> count{0};
};

plexa_host::CMessageFactory& Factory() {
    static plexa_host::CMessageFactory factory;
    return factory;
}

IEsbMessage* NewRequest() {
    IEsbMessage* m;
    while ((m = Factory().NewMessage()) == nullptr) {
    }
    return m;
}

struct HostQueue {
    IESBQ* queue = Factory().NewQueue();
    ~HostQueue() { Factory().FreeQueue(queue); }
    struct Putter {
        HostQueue& q;
        void Put(IEsbMessage* m, IMessageService* sender) {
            while (q.queue->Put(m, sender) != 0) {
            }
        }
    };
    struct Taker {
        HostQueue& q;
        IEsbMessage* Take(IMessageService** sender) { return q.queue->Take(kTakeMs, sender); }
    };
};

struct MutexQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Entry> entries;
    struct Putter {
        MutexQueue& q;
        void Put(IEsbMessage* m, IMessageService* sender) {
            {
                std::lock_guard<std::mutex> lock(q.mutex);
                q.entries.emplace_back(m, sender);
            }
            q.ready.notify_one();
        }
    };
    struct Taker {
        MutexQueue& q;
        IEsbMessage* Take(IMessageService** sender) {
            std::unique_lock<std::mutex> lock(q.mutex);
            if (!q.ready.wait_for(lock, std::chrono::milliseconds(kTakeMs),
                                  [&] { return !q.entries.empty(); })) {
                return nullptr;
            }
            const Entry entry = q.entries.front();
            q.entries.pop_front();
            *sender = entry.second;
            return entry.first;
        }
    };
};

// With producer and consumer tokens, its fastest use.
struct MoodycamelQueue {
    moodycamel::BlockingConcurrentQueue<Entry> queue;
    struct Putter {
        MoodycamelQueue& q;
        moodycamel::ProducerToken token{q.queue};
        void Put(IEsbMessage* m, IMessageService* sender) { q.queue.enqueue(token, Entry(m, sender)); }
    };
    struct Taker {
        MoodycamelQueue& q;
        moodycamel::ConsumerToken token{q.queue};
        IEsbMessage* Take(IMessageService** sender) {
            Entry entry;
            if (!q.queue.wait_dequeue_timed(token, entry, kTakeMs * 1000)) return nullptr;
            *sender = entry.second;
            return entry.first;
        }
    };
};

template <class Queue>
void BM_Handoff(benchmark::State& state) {
    const int putters = static_cast<int>(state.range(0));
    const int perPutter = kMessagesPerRound / putters;
    Queue queue;
    for (auto _ : state) {
        std::vector<Done> done(static_cast<size_t>(putters));
        std::vector<std::thread> threads;
        for (int p = 0; p < putters; ++p) {
            threads.emplace_back([&, p] {
                typename Queue::Putter putter{queue};
                for (int i = 0; i < perPutter; ++i) {
                    if ((i & 63) == 0) {
                        while (i - done[p].count.load(std::memory_order_acquire) >= kWindow)
                            std::this_thread::yield();
                    }
                    putter.Put(NewRequest(), SenderOf(p));
                }
            });
        }
        typename Queue::Taker taker{queue};
        for (int taken = 0; taken < perPutter * putters;) {
            IMessageService* sender = nullptr;
            IEsbMessage* m = taker.Take(&sender);
            if (m == nullptr) continue;
            std::atomic<int>& count = done[static_cast<size_t>(PutterOf(sender))].count;
            m->Release();
            count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            ++taken;
        }
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * perPutter * putters);
}

// What every hand-off above pays besides its queue: a message taken from
// the factory and released, on one thread.
void BM_MessageWithoutQueue(benchmark::State& state) {
    for (auto _ : state) {
        IEsbMessage* m = NewRequest();
        benchmark::DoNotOptimize(m);
        m->Release();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MessageWithoutQueue);
BENCHMARK_TEMPLATE(BM_Handoff, HostQueue)->ArgName("putters")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Handoff, MutexQueue)->ArgName("putters")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Handoff, MoodycamelQueue)->ArgName("putters")->Arg(1)->Arg(4)->UseRealTime();

BENCHMARK_MAIN();
