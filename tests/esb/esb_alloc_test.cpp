// Counts every operator new of the process (this program only) to show that
// a warmed-up message cycle and hand-off allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "host/esb/esb_queue.h"
#include "host/esb/message_factory.h"

namespace {
// Counts calls, not bytes, and is never lowered by a delete. It covers all threads and the test
// framework too, so a single reading means nothing; tests compare two readings around the stretch
// they measure. Its constant initial value makes it usable by allocations that run before main.
std::atomic<int64_t> g_allocations{0};

void* CountedAllocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure here, while operator new must
    // give a non-null pointer even for size zero.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
// This form reports failure by returning null, so it can't go through CountedAllocate, which
// throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Memory now comes from malloc, so every matching delete has to be replaced as well and end in
// free. The sized forms are included because the compiler may call them in place of the plain
// ones.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using plexa_host::CEsbQueue;
using plexa_host::CMessageFactory;

// The benchmark mode's cycle: reset, 20 writes, serialise, load, 22 reads.
void CodecCycle(IEsbMessage* m, const std::vector<char>& filler) {
    m->Reset(0, 100);
    m->Field(46)->PutInt(2, 0);
    m->Field(4)->PutInt(6, 0);
    for (int32_t tag : {9, 10}) {
        IEsbField* f = m->Field(tag);
        f->PutText("svr#1", 2);
        f->PutText("client", 3);
        f->PutText("test", 0);
        f->PutText("test", 1);
        f->PutInt(1, 4);
        f->PutInt(1, 5);
    }
    // This pointer is used again after Load, so the field object must keep its address while the
    // message is reloaded.
    IEsbField* f100 = m->Field(100);
    f100->PutText("svr#1", 1);
    f100->PutText("client", 2);
    f100->PutInt(1, 0);
    f100->PutInt(1, 3);
    f100->PutInt(1, 4);
    m->Field(8)->PutBytes(filler.data(), static_cast<int32_t>(filler.size()));
    int32_t length = 0;
    const void* wire = m->Serialize(&length);
    ASSERT_EQ(m->Load(wire, length), 0);
    // Adding up gives the reads a use, and a non-zero total shows that values came back: tags 46
    // and 4 alone bring 2 and 6.
    int32_t sum = 0;
    for (int32_t tag : {5, 6, 46, 4}) sum += m->Field(tag)->IntAt(0);
    for (int32_t tag : {9, 10}) {
        IEsbField* f = m->Field(tag);
        sum += f->TextAt(2)[0] + f->TextAt(3)[0] + f->TextAt(0)[0] + f->TextAt(1)[0];
        sum += f->IntAt(4) + f->IntAt(5);
    }
    sum += f100->TextAt(1)[0] + m->Field(100)->TextAt(2)[0] + m->Field(100)->TextAt(0)[0];
    sum += m->Field(100)->IntAt(3) + m->Field(100)->IntAt(4);
    // length held the size of the wire form until now and is overwritten with the size of the
    // bytes in field 8, 200 in this test.
    m->Field(8)->BytesAt(&length, 0);
    ASSERT_EQ(length, static_cast<int32_t>(filler.size()));
    ASSERT_NE(sum, 0);
}

TEST(EsbAllocations, CodecCycleAllocatesNothingOnceWarm) {
    CMessageFactory factory;
    const std::vector<char> filler(200, 0);
    IEsbMessage* m = factory.NewMessage();
    for (int i = 0; i < 100; ++i) CodecCycle(m, filler);
    // Whatever the assertions inside CodecCycle allocate would be counted too, so they must
    // allocate nothing when they pass.
    const int64_t before = g_allocations.load();
    for (int i = 0; i < 10000; ++i) CodecCycle(m, filler);
    EXPECT_EQ(g_allocations.load() - before, 0);
    m->Release();
}

// One thread takes messages from the factory and puts them into a queue,
// another takes and releases them; lifetimes are recorded on the way.
TEST(EsbAllocations, HandOffAllocatesNothingOnceWarm) {
    CMessageFactory factory;
    // Switched on before the first message is made, because the count at the end includes the
    // prewarmed ones.
    factory.SetLifetimeRecording(true);
    auto* queue = static_cast<CEsbQueue*>(factory.NewQueue());
    // A bounded queue bounds the messages in flight: in the queue, in the
    // taker's cache, in hand; the pool made up front covers them all.
    constexpr int kCapacity = 256;
    constexpr int kPrewarm = 1024;
    queue->SetCapacity(kCapacity);
    queue->SetMaxDelay(1000000);
    constexpr int kPerPhase = 100000;
    // 0 warm-up, 2 measured run, 3 counted. The threads stay until the count is
    // read: a thread's exit hands its message cache back, which allocates.
    std::atomic<int> phase{0};
    // Each thread adds one after each of its two phases, so 2 means both finished the warm-up and
    // 4 that both finished the measured run.
    std::atomic<int> parked{0};

    std::thread taker([&] {
        for (int p = 0; p < 2; ++p) {
            for (int i = 0; i < kPerPhase; ++i) {
                IMessageService* sender = nullptr;
                IEsbMessage* m = queue->Take(10000, &sender);
                ASSERT_NE(m, nullptr);
                // The putter numbers its messages from 0 in each phase, so this checks that none
                // is lost, repeated or out of order.
                ASSERT_EQ(m->Field(11)->IntAt(0), i);
                m->Release();
            }
            parked.fetch_add(1);
            while (phase.load() != (p == 0 ? 2 : 3)) std::this_thread::yield();
        }
    });
    std::thread putter([&] {
        std::vector<IEsbMessage*> prewarm;
        prewarm.reserve(kPrewarm);
        // All 1024 are held at once before any is released. Releasing each one straight away could
        // hand the same message out again and leave the pool small.
        for (int i = 0; i < kPrewarm; ++i) prewarm.push_back(factory.NewMessage());
        for (IEsbMessage* m : prewarm) m->Release();
        for (int p = 0; p < 2; ++p) {
            for (int i = 0; i < kPerPhase; ++i) {
                IEsbMessage* m = factory.NewMessage();
                ASSERT_NE(m, nullptr);
                m->Reset(0, 1);
                m->Field(11)->PutInt(i, 0);
                ASSERT_EQ(queue->Put(m, nullptr), 0);
            }
            parked.fetch_add(1);
            while (phase.load() != (p == 0 ? 2 : 3)) std::this_thread::yield();
        }
    });
    while (parked.load() < 2) std::this_thread::yield();
    // Both threads are parked and the taker has released every warm-up message, so no warm-up
    // allocation can fall after this reading.
    const int64_t before = g_allocations.load();
    phase.store(2);
    while (parked.load() < 4) std::this_thread::yield();
    const int64_t during = g_allocations.load() - before;
    phase.store(3);
    // Both threads must have ended before the totals are read and the queue they use is freed.
    putter.join();
    taker.join();
    EXPECT_EQ(during, 0) << "allocations in " << kPerPhase << " messages";
    // Every release is recorded once: 2 x 100000 handed over plus 1024 prewarmed gives 201024.
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 2u * kPerPhase + kPrewarm);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    factory.FreeQueue(queue);
}

}  // namespace
