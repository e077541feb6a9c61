#include "host/esb/request_pacer.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "host/esb/esb_message.h"
#include "plexa_os/word_wait.h"

namespace plexa_host {

namespace {

std::atomic<uint64_t> g_nextPacerId{1};

// The lane this thread was given, and by which pacer.
struct ThreadLane {
    uint64_t pacerId = 0;
    int32_t lane = 0;
};
thread_local ThreadLane t_lane;

// A spinning sender looks at the clock after this many pauses and lets
// another thread run now and then, so that senders beyond the cores do not
// keep the answering threads off them.
constexpr int kPausesPerClockRead = 8;
constexpr int kClockReadsPerYield = 64;

}  // namespace

CPaceSchedule::CPaceSchedule(double ratePerSecond, int32_t lanes)
    : m_periodNs(1e9 * (lanes < 1 ? 1 : lanes) / ratePerSecond),
      m_laneCount(lanes < 1 ? 1 : lanes),
      m_lanes(new Lane[static_cast<size_t>(m_laneCount)]) {}

int32_t CPaceSchedule::NextLane() {
    return static_cast<int32_t>(m_nextLane.fetch_add(1, std::memory_order_relaxed) %
                                static_cast<uint32_t>(m_laneCount));
}

int64_t CPaceSchedule::TakeSlot(int32_t lane, int64_t nowNs) {
    Lane& l = m_lanes[static_cast<size_t>(lane)];
    const int64_t k = l.next.fetch_add(1, std::memory_order_relaxed);
    int64_t start = l.startNs.load(std::memory_order_acquire);
    if (start == 0) {
        // The lane's first request fixes its schedule; a sender sharing the
        // lane that comes at the same moment takes the same start.
        if (l.startNs.compare_exchange_strong(start, nowNs, std::memory_order_acq_rel)) start = nowNs;
        int64_t first = 0;
        while (!m_firstNs.compare_exchange_weak(first, start, std::memory_order_relaxed) && start < first) {
        }
    }
    // From the slot's number, not by adding periods up: no drift over a long run.
    return start + static_cast<int64_t>(std::llround(static_cast<double>(k) * m_periodNs));
}

int64_t CPaceSchedule::Taken() const {
    int64_t taken = 0;
    for (int32_t i = 0; i < m_laneCount; ++i) taken += m_lanes[static_cast<size_t>(i)].next.load(std::memory_order_relaxed);
    return taken;
}

CRequestPacer::CRequestPacer(double ratePerSecond, int32_t lanes)
    : m_id(g_nextPacerId.fetch_add(1)), m_rate(ratePerSecond), m_schedule(ratePerSecond, lanes) {}

int32_t CRequestPacer::LaneOfThisThread() {
    if (t_lane.pacerId != m_id) {
        t_lane.pacerId = m_id;
        t_lane.lane = m_schedule.NextLane();
    }
    return t_lane.lane;
}

int64_t CRequestPacer::AwaitSlot() {
    const int64_t now = EsbNowNs();
    const int64_t slot = m_schedule.TakeSlot(LaneOfThisThread(), now);
    if (slot <= now || m_ended.load(std::memory_order_relaxed)) return slot;
    if (slot - now > 2 * kSpinNs) SleepUntil(slot - kSpinNs);
    for (int reads = 1; !m_ended.load(std::memory_order_relaxed); ++reads) {
        if (EsbNowNs() >= slot) break;
        for (int i = 0; i < kPausesPerClockRead; ++i) PLEXA2::detail::CpuPause();
        if (reads % kClockReadsPerYield == 0) std::this_thread::yield();
    }
    return slot;
}

void CRequestPacer::SleepUntil(int64_t wakeNs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int64_t now = EsbNowNs();
    if (wakeNs <= now) return;
    m_wake.wait_for(lock, std::chrono::nanoseconds(wakeNs - now),
                    [this, wakeNs] { return m_ended.load() || EsbNowNs() >= wakeNs; });
}

void CRequestPacer::EndWaits() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended.store(true);
    }
    m_wake.notify_all();
}

}  // namespace plexa_host
