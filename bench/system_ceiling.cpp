/*
 * Measures how many messages per second producer and taker threads can pass through host queues,
 * with nothing else attached. RunHandOffCeiling starts two threads per pair on one shared factory,
 * lets them warm up, and divides the growth of the takers' counts by the elapsed time. The stop
 * flag ends the producers, and each producer's null entry then ends its taker. The threads are
 * joined before the queues are freed, and the factory is asked for its live messages last.
 */
#include "bench/system_ceiling.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/system_common.h"
#include "host/esb/message_factory.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"

namespace plexa_bench {

namespace {

struct alignas(64) TakerSlot {
    // One taker writes this and the main thread only reads it, so a relaxed load and store is
    // enough and no atomic add is needed.
    std::atomic<uint64_t> taken{0};
};

void Produce(plexa_host::CMessageFactory& factory, IESBQ* queue, int32_t window, int32_t refill,
             int32_t payload, const std::atomic<bool>& stop) {
    std::unique_ptr<uint8_t[]> body(new uint8_t[payload]);
    for (int32_t i = 0; i < payload; ++i) body[i] = 1;
    // The queue's count lives on a line the taker writes: looking at it for
    // every message would slow the hand-off it is meant to bound.
    constexpr uint32_t kCountEvery = 32;
    for (uint32_t sent = 0; !stop.load(std::memory_order_relaxed); ++sent) {
        // With a window of 1000, a check that sees 1000 lets 32 more through, so up to 1032 can be
        // queued before the producer waits.
        if (sent % kCountEvery == 0 && queue->Count() > window) {
            while (queue->Count() > refill && !stop.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
        IEsbMessage* message = factory.NewMessage();
        if (message == nullptr) continue;
        message->Reset(0, 1001);
        message->Field(8)->PutBytes(body.get(), payload);
        // A refused message stays with the producer, so it is released here; otherwise it would
        // still show in liveAfter.
        if (queue->Put(message, nullptr) != 0) message->Release();
    }
    // The taker ends on this entry.
    queue->Put(nullptr, nullptr);
}

void Take(IESBQ* queue, TakerSlot& slot) {
    for (;;) {
        IMessageService* sender = nullptr;
        IEsbMessage* message = queue->Take(-1, &sender);
        if (message == nullptr) return;
        message->Release();
        slot.taken.store(slot.taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

}  // namespace

CeilingResult RunHandOffCeiling(int32_t pairs, int32_t window, int32_t refill, int32_t payload) {
    CeilingResult result;
    {
        plexa_host::CMessageFactory factory;
        std::vector<IESBQ*> queues;
        // Allocated once at full size, because the threads keep references to its elements.
        std::unique_ptr<TakerSlot[]> slots(new TakerSlot[pairs]);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int32_t i = 0; i < pairs; ++i) {
            IESBQ* queue = factory.NewQueue();
            queues.push_back(queue);
            threads.emplace_back(Take, queue, std::ref(slots[i]));
            threads.emplace_back(Produce, std::ref(factory), queue, window, refill, payload, std::cref(stop));
        }
        auto total = [&] {
            uint64_t sum = 0;
            for (int32_t i = 0; i < pairs; ++i) sum += slots[i].taken.load(std::memory_order_relaxed);
            return sum;
        };
        SleepSeconds(BenchTiming().warmupSeconds);
        const uint64_t before = total();
        const double start = NowSeconds();
        SleepSeconds(BenchTiming().windowSeconds);
        const uint64_t after = total();
        const double end = NowSeconds();
        result.handOffsPerSecond = static_cast<double>(after - before) / (end - start);
        stop = true;
        for (auto& thread : threads) thread.join();
        for (IESBQ* queue : queues) factory.FreeQueue(queue);
        result.liveAfter = factory.LiveMessageCount();
    }
    return result;
}

}  // namespace plexa_bench
