#include "host/esb/request_pacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/esb/esb_message.h"
#include "plexa_os/word_wait.h"

namespace plexa_host {

namespace {

std::atomic<uint64_t> g_nextPacerId{1};

// A spinning sender looks at the clock after this many pauses and lets
// another thread run now and then, so that senders beyond the cores do not
// keep the answering threads off them.
constexpr int kPausesPerClockRead = 8;
constexpr int kClockReadsPerYield = 64;

// The lane this thread was given, by which pacer, and how long it spins
// before a slot (how late its sleeps end lately).
struct ThreadLane {
    uint64_t pacerId = 0;
    int32_t lane = 0;
    int64_t spinNs = 2 * CRequestPacer::kLeastSpinNs;
    int64_t lateNs = CRequestPacer::kLeastSpinNs;  // how late its sleeps end, smoothed
};
thread_local ThreadLane t_lane;

ThreadLane& LaneOfThisThread(uint64_t pacerId, CPaceSchedule& schedule) {
    if (t_lane.pacerId != pacerId) {
        t_lane = ThreadLane();
        t_lane.pacerId = pacerId;
        t_lane.lane = schedule.NextLane();
    }
    return t_lane;
}

}  // namespace

CPaceSchedule::CPaceSchedule(double ratePerSecond, int32_t lanes)
    : CPaceSchedule(CRateProfile(ratePerSecond), lanes) {}

CPaceSchedule::CPaceSchedule(const CRateProfile& profile, int32_t lanes)
    : m_profile(profile),
      m_periodNs(profile.Staged() ? 0 : 1e9 * (lanes < 1 ? 1 : lanes) / profile.RateAt(0)),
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
    }
    // From the slot's number, not by adding periods up: no drift over a long run.
    if (m_periodNs > 0)
        return start + static_cast<int64_t>(std::llround(static_cast<double>(k) * m_periodNs));
    const double at = m_profile.TimeOfCount(static_cast<double>(k) * m_laneCount);
    if (!(at * 1e9 < static_cast<double>(kNeverNs))) return kNeverNs;
    return start + static_cast<int64_t>(std::llround(at * 1e9));
}

int64_t CPaceSchedule::Due(int64_t nowNs) const {
    int64_t due = 0;
    for (int32_t i = 0; i < m_laneCount; ++i) {
        const Lane& l = m_lanes[static_cast<size_t>(i)];
        const int64_t taken = l.next.load(std::memory_order_relaxed);
        const int64_t start = l.startNs.load(std::memory_order_acquire);
        if (taken == 0 || start == 0 || nowNs < start) continue;
        const double since = static_cast<double>(nowNs - start);
        const int64_t come =
            m_periodNs > 0
                ? static_cast<int64_t>(since / m_periodNs) + 1
                : static_cast<int64_t>(std::floor(m_profile.CountAt(since / 1e9) / m_laneCount)) + 1;
        due += std::min(taken, come);
    }
    return due;
}

int64_t CPaceSchedule::FirstSlotNs() const {
    int64_t first = 0;
    for (int32_t i = 0; i < m_laneCount; ++i) {
        const int64_t start = m_lanes[static_cast<size_t>(i)].startNs.load(std::memory_order_acquire);
        if (start != 0 && (first == 0 || start < first)) first = start;
    }
    return first;
}

double CPaceSchedule::Expected(int64_t nowNs) const {
    const int64_t first = FirstSlotNs();
    if (first == 0) return 0;
    double expected = 0;
    for (int32_t i = 0; i < m_laneCount; ++i) {
        int64_t start = m_lanes[static_cast<size_t>(i)].startNs.load(std::memory_order_acquire);
        if (start == 0) start = first;
        if (nowNs > start) expected += m_profile.CountAt(static_cast<double>(nowNs - start) / 1e9);
    }
    return expected / m_laneCount;
}

CRequestPacer::CRequestPacer(double ratePerSecond, int32_t lanes)
    : m_id(g_nextPacerId.fetch_add(1)), m_rate(ratePerSecond), m_schedule(ratePerSecond, lanes) {}

CRequestPacer::CRequestPacer(const CRateProfile& profile, int32_t lanes)
    : m_id(g_nextPacerId.fetch_add(1)),
      m_rate(profile.Staged() ? 0 : profile.RateAt(0)),
      m_schedule(profile, lanes) {}

int64_t CRequestPacer::AwaitSlot() {
    const int64_t now = EsbNowNs();
    ThreadLane& lane = LaneOfThisThread(m_id, m_schedule);
    const int64_t slot = m_schedule.TakeSlot(lane.lane, now);
    if (slot <= now) return slot;
    if (m_endNs.load(std::memory_order_relaxed) != 0) {
        WaitEnded(slot);
        return slot;
    }
    if (slot - now > 2 * lane.spinNs) {
        const int64_t wake = slot - lane.spinNs;
        if (!SleepUntil(wake)) {
            WaitEnded(slot);
            return slot;
        }
        // Twice how late the sleeps end, smoothed over the last few, so that
        // one sleep that ended very late does not make the sender spin long.
        lane.lateNs += (EsbNowNs() - wake - lane.lateNs) / 8;
        lane.spinNs = std::min(std::max(2 * lane.lateNs, kLeastSpinNs), kMostSpinNs);
    }
    for (int reads = 1; EsbNowNs() < slot; ++reads) {
        for (int i = 0; i < kPausesPerClockRead; ++i) PLEXA2::detail::CpuPause();
        if (reads % kClockReadsPerYield == 0) std::this_thread::yield();
    }
    return slot;
}

void CRequestPacer::WaitEnded(int64_t slotNs) {
    const int64_t until = std::min(slotNs, m_endNs.load(std::memory_order_relaxed) + kEndedWaitNs);
    while (EsbNowNs() < until) std::this_thread::yield();
}

int64_t CRequestPacer::Started() const { return m_schedule.Due(EsbNowNs()); }

bool CRequestPacer::SleepUntil(int64_t wakeNs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int64_t now = EsbNowNs();
    if (wakeNs <= now) return true;
    m_wake.wait_for(lock, std::chrono::nanoseconds(wakeNs - now),
                    [this, wakeNs] { return m_endNs.load() != 0 || EsbNowNs() >= wakeNs; });
    return m_endNs.load() == 0;
}

void CRequestPacer::EndWaits() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int64_t none = 0;
        m_endNs.compare_exchange_strong(none, EsbNowNs());
    }
    m_wake.notify_all();
}

}  // namespace plexa_host
