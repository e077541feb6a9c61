// Open-loop pacing of a test's requests: a target rate in all, spread over
// the senders, each sender on a fixed schedule of its own (its lane). A
// request starts at its lane's next slot, or at once when that slot has
// passed: a sender held up (a full window, a slow answer) does not move its
// schedule, so the requests it could not send in time carry their wait in
// their latency, measured from the slot's time (the intended start).
//
// Threads: AwaitSlot on any number of sender threads; each thread keeps the
// lane it was given first. The figures and EndWaits on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/esb/rate_profile.h"

namespace plexa_host {

// The schedule alone, without waiting: which lane a new sender gets and the
// time of each lane's slots. Each lane runs the profile at 1 / lanes of its
// rate from the lane's first request on: its k-th slot lies where the
// profile's count reaches k * lanes. Thread-safe.
class CPaceSchedule {
public:
    // `ratePerSecond` above 0 in all, over `lanes` (at least 1) senders:
    // each lane's slots lie lanes / ratePerSecond apart.
    CPaceSchedule(double ratePerSecond, int32_t lanes);
    CPaceSchedule(const CRateProfile& profile, int32_t lanes);

    int32_t Lanes() const { return m_laneCount; }
    // A constant rate's distance between a lane's slots; 0 for stages.
    double PeriodNs() const { return m_periodNs; }
    const CRateProfile& Profile() const { return m_profile; }
    // A slot the schedule never reaches (the rate fell to 0 for good).
    static constexpr int64_t kNeverNs = INT64_MAX / 4;
    // The lane of the next sender that asks: 0, 1, ... and after the last
    // one round again, so that senders beyond the lanes share one (and its
    // rate) instead of adding to the total.
    int32_t NextLane();
    // Takes `lane`'s next slot for a request asked for at `nowNs`: its time.
    // A lane's first slot is the moment its first request is asked for.
    int64_t TakeSlot(int32_t lane, int64_t nowNs);
    // Slots taken whose time has come by `nowNs`, over all lanes: the
    // requests started (a sender waiting for its slot has taken it already).
    int64_t Due(int64_t nowNs) const;
    // When the first slot of any lane lay; 0 before the first.
    int64_t FirstSlotNs() const;
    // The requests the schedule asks for by `nowNs`, over all lanes (a
    // fraction: the profile's integral); a lane not yet begun counts from
    // the first slot of any. 0 before the first.
    double Expected(int64_t nowNs) const;

private:
    // One line each: a lane's counter is written by its sender alone.
    struct alignas(64) Lane {
        std::atomic<int64_t> next{0};
        std::atomic<int64_t> startNs{0};
    };

    const CRateProfile m_profile;
    const double m_periodNs;
    const int32_t m_laneCount;
    std::unique_ptr<Lane[]> m_lanes;
    std::atomic<int32_t> m_nextLane{0};
};

class CRequestPacer {
public:
    CRequestPacer(double ratePerSecond, int32_t lanes);
    CRequestPacer(const CRateProfile& profile, int32_t lanes);

    // On a sender's thread, before its request starts: waits until the
    // request's slot (sleeping while it is far, spinning the last stretch,
    // so that high rates keep their schedule) and gives the slot's time, on
    // EsbNowNs's clock.
    int64_t AwaitSlot();
    // At the stop, just before the client's: every wait, begun or to come,
    // ends at the latest kEndedWaitNs from now. A sender waiting for a far
    // slot soon sees the client's stop, and one that runs on meanwhile
    // keeps its pace instead of flooding the chain with requests.
    void EndWaits();
    static constexpr int64_t kEndedWaitNs = 1000000;
    // Whether a slot AwaitSlot gave lies after the stop (EndWaits): such a
    // request is neither sent nor counted. When EndWaits came (EsbNowNs's
    // clock), 0 before.
    bool PastStop(int64_t slotNs) const {
        const int64_t end = m_endNs.load(std::memory_order_relaxed);
        return end != 0 && slotNs > end;
    }
    int64_t EndNs() const { return m_endNs.load(std::memory_order_relaxed); }

    const CPaceSchedule& Schedule() const { return m_schedule; }
    // The constant rate asked for; 0 for stages.
    double RatePerSecond() const { return m_rate; }
    // Requests started so far: their slot taken and come.
    int64_t Started() const;

    // A sender sleeps while its slot is far and spins the last stretch:
    // twice as long as its sleeps have lately ended late (tens of
    // microseconds on an idle system, more on a loaded one), within these
    // bounds, so that a request far below capacity costs little processor
    // time. Above a few thousand requests a second per sender it only spins.
    static constexpr int64_t kLeastSpinNs = 20000;
    static constexpr int64_t kMostSpinNs = 250000;

    CRequestPacer(const CRequestPacer&) = delete;
    CRequestPacer& operator=(const CRequestPacer&) = delete;

private:
    // false when EndWaits cut the sleep short.
    bool SleepUntil(int64_t wakeNs);
    void WaitEnded(int64_t slotNs);

    const uint64_t m_id;  // never reused, so that a thread's lane of an earlier pacer is not taken
    const double m_rate;
    CPaceSchedule m_schedule;
    std::atomic<int64_t> m_endNs{0};  // when EndWaits came; 0: not yet
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

}  // namespace plexa_host
