// The open-loop schedule: each sender's slots, the lanes spread over the
// senders, the requests the factory paces (and those it does not), and the
// end of the waits at the stop.
#include "host/esb/request_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "host/esb/esb_message.h"
#include "host/esb/message_factory.h"
#include "interfaces/message_layout.h"

namespace {

using plexa_host::CEsbMessage;
using plexa_host::CMessageFactory;
using plexa_host::CPaceSchedule;
using plexa_host::CRequestPacer;

TEST(RequestPacer, EachLaneKeepsItsOwnFixedScheduleWhateverTheSenderIsLate) {
    // 1000 a second over 2 lanes: each lane's slots lie 2 ms apart.
    CPaceSchedule schedule(1000, 2);
    EXPECT_EQ(schedule.PeriodNs(), 2e6);
    struct Step {
        int32_t lane;
        int64_t askedAt;
        int64_t slot;
    };
    const Step steps[] = {
        {0, 5000, 5000},         // the first request fixes lane 0's start
        {0, 5100, 2005000},      // early: waits for the next slot
        {1, 700000, 700000},     // lane 1 starts at its own first request
        {0, 50000000, 4005000},  // held up: the slot it missed, not a new start
        {0, 50000001, 6005000},  // and the next one, at once: the schedule does not move
        {1, 700001, 2700000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.askedAt);
        EXPECT_EQ(schedule.TakeSlot(s.lane, s.askedAt), s.slot);
    }
    EXPECT_EQ(schedule.FirstSlotNs(), 5000);
    // Started: slots taken whose time has come.
    EXPECT_EQ(schedule.Due(4999), 0);
    EXPECT_EQ(schedule.Due(2004999), 2);    // lane 0's first and lane 1's first
    EXPECT_EQ(schedule.Due(2005000), 3);    // and lane 0's second
    EXPECT_EQ(schedule.Due(2700000), 4);    // and lane 1's second
    EXPECT_EQ(schedule.Due(900000000), 6);  // never more than taken

    // Slot k from its number: no drift after a million slots at a rate that
    // is no whole number of nanoseconds apart.
    CPaceSchedule third(3, 1);
    third.TakeSlot(0, 1000);
    for (int k = 1; k < 1000000; ++k) third.TakeSlot(0, 1000);
    EXPECT_EQ(third.TakeSlot(0, 1000), 1000 + 333333333333333LL);
}

TEST(RequestPacer, StagesRampAndHoldAsTheIntegralOfTheirRate) {
    using plexa_host::CRateProfile;
    // 0 to 1000/s over 10 s, held for 10 s, a jump to 2000/s held for 5 s,
    // down to 0 over 2 s, a pause of 3 s, up to 100/s over 1 s and held.
    const CRateProfile p({{10, 1000}, {10, 1000}, {0, 2000}, {5, 2000}, {2, 0}, {3, 0}, {1, 100}});
    EXPECT_TRUE(p.Staged());
    EXPECT_DOUBLE_EQ(p.StagesSeconds(), 31);
    const struct {
        double at, rate, count;
    } points[] = {
        {0, 0, 0},         {5, 500, 1250},      {10, 1000, 5000},    {15, 1000, 10000},
        {20, 2000, 15000}, {22.5, 2000, 20000}, {25, 2000, 25000},   {26, 1000, 26500},
        {27, 0, 27000},    {29, 0, 27000},      {30.5, 50, 27012.5}, {40, 100, 27950},
    };
    for (const auto& q : points) {
        SCOPED_TRACE(q.at);
        EXPECT_NEAR(p.RateAt(q.at), q.rate, 1e-9);
        EXPECT_NEAR(p.CountAt(q.at), q.count, 1e-6);
        // The inverse gives the time back (the pause's count is reached at its start).
        EXPECT_NEAR(p.TimeOfCount(q.count), q.at == 29 ? 27 : q.at, 1e-9);
    }
    EXPECT_NEAR(p.TimeOfCount(27000.5), 30.1, 1e-9) << "the next request after the pause";
    // A last stage at 0: nothing more is ever due.
    const CRateProfile ending({{1, 100}, {1, 0}});
    EXPECT_EQ(ending.TimeOfCount(101), CRateProfile::kNever);
    EXPECT_NEAR(ending.TimeOfCount(99.5), 1.9, 1e-9);
}

TEST(RequestPacer, AStagedScheduleTakesEachSlotFromTheCountWithoutDriftAcrossStageChanges) {
    using plexa_host::CRateProfile;
    // 0 to 1000/s over 1 s, then held; 2 lanes, so each lane's k-th slot lies
    // where the count reaches 2k: at sqrt(2k / 500) s in the ramp (the count
    // is 500 t^2), at 1 + (2k - 500) / 1000 s after it.
    CPaceSchedule schedule(CRateProfile({{1, 1000}, {3600, 1000}}), 2);
    EXPECT_EQ(schedule.PeriodNs(), 0);
    const int64_t start = 1000;
    auto expectedSlot = [&](int64_t k) {
        const double count = 2.0 * static_cast<double>(k);
        const double at = count <= 500 ? std::sqrt(count / 500) : 1 + (count - 500) / 1000;
        return start + static_cast<int64_t>(std::llround(at * 1e9));
    };
    int64_t last = 0;
    for (int64_t k = 0; k < 2000000; ++k) {
        const int64_t slot = schedule.TakeSlot(0, start);
        if (k % 997 == 0 || k == 249 || k == 250 || k == 251 || k == 1999999) {
            ASSERT_NEAR(static_cast<double>(slot), static_cast<double>(expectedSlot(k)), 1.0) << k;
        }
        ASSERT_GE(slot, last) << k;
        last = slot;
    }
    // An hour at 1000/s in: the slots of one lane are still 2 ms apart, to the nanosecond.
    EXPECT_NEAR(static_cast<double>(schedule.TakeSlot(0, start) - last), 2e6, 1.0);

    // Started and asked for: lane 1 has not begun, so it counts from lane 0's start.
    CPaceSchedule fresh(CRateProfile({{1, 1000}, {3600, 1000}}), 2);
    for (int k = 0; k < 300; ++k) fresh.TakeSlot(0, start);  // all of lane 0's slots up to 1.1 s
    EXPECT_EQ(fresh.Due(start + 500000000), 63) << "slots 0 .. 62 lie at or before 0.5 s (count 125)";
    EXPECT_NEAR(fresh.Expected(start + 500000000), 125, 1e-6);
    EXPECT_NEAR(fresh.Expected(start + 2000000000), 1500, 1e-6);
    EXPECT_EQ(fresh.Expected(start - 1), 0);
}

TEST(RequestPacer, SendersGetLanesOfTheirOwnAndOnesBeyondShareOneWithoutAddingRate) {
    CPaceSchedule schedule(1000, 3);
    EXPECT_EQ(schedule.NextLane(), 0);
    EXPECT_EQ(schedule.NextLane(), 1);
    EXPECT_EQ(schedule.NextLane(), 2);
    EXPECT_EQ(schedule.NextLane(), 0);

    // Real threads against a real pacer: 3 lanes of 1 us each (3 million a
    // second in all), and a fourth sender that shares the first one's lane.
    CRequestPacer pacer(3e6, 3);
    constexpr int kEach = 2000;
    std::vector<std::vector<int64_t>> slots(4);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&pacer, &slots, t] {
            for (int i = 0; i < kEach; ++i) slots[t].push_back(pacer.AwaitSlot());
        });
    for (std::thread& s : senders) s.join();

    // A lane's slots are its start plus whole periods, each taken once: the
    // two senders alone on their lanes hold such a run each, and the two that
    // share a lane hold one between them.
    auto oneRun = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i] - v[i - 1] != 1000) return false;
        return true;
    };
    int sharingPairs = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            std::vector<int64_t> both = slots[a];
            both.insert(both.end(), slots[b].begin(), slots[b].end());
            bool othersAlone = true;
            for (int c = 0; c < 4; ++c)
                if (c != a && c != b) othersAlone = othersAlone && oneRun(slots[c]);
            if (oneRun(both) && othersAlone) ++sharingPairs;
        }
    EXPECT_GE(sharingPairs, 1) << "four senders on three lanes of 1 us each";
    for (const auto& own : slots) EXPECT_EQ(own.size(), static_cast<size_t>(kEach));
    EXPECT_EQ(pacer.Started(), 4 * kEach);
}

TEST(RequestPacer, TheFactoryPacesRequestsOnlyAndStampsTheirIntendedStart) {
    CMessageFactory factory;
    factory.SetLifetimeRecording(true);
    factory.SetLifetimeKind(plexa_layout::kKindRequest);
    // A slot every nanosecond: nothing waits, only the stamps matter.
    CRequestPacer pacer(1e9, 1);
    factory.SetRequestPacer(&pacer);

    IEsbMessage* registration = factory.NewMessage();
    registration->Reset(plexa_layout::kKindRegistration, plexa_layout::kCodeRegistration);
    IEsbMessage* answer = factory.NewMessage();
    answer->Reset(plexa_layout::kKindAnswer, plexa_layout::kCodeRegistration);
    EXPECT_EQ(pacer.Started(), 0) << "registrations and answers take no slot";
    EXPECT_EQ(CEsbMessage::FromInterface(registration)->IntendedStartNs(), 0);

    std::vector<IEsbMessage*> requests;
    for (int i = 0; i < 5; ++i) {
        IEsbMessage* request = factory.NewMessage();
        request->Reset(plexa_layout::kKindRequest, 1001);
        EXPECT_NE(CEsbMessage::FromInterface(request)->IntendedStartNs(), 0);
        requests.push_back(request);
    }
    EXPECT_EQ(pacer.Started(), 5);
    registration->Release();
    answer->Release();
    // The paced ones last: they are the ones the factory hands out next.
    for (IEsbMessage* m : requests) m->Release();
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 5u);
    EXPECT_EQ(factory.ServiceTimeHistogram().Count(), 5u);

    // Without the pacer the factory hands requests out as before: no service
    // time apart, and nothing of a reused message's paced life.
    factory.SetRequestPacer(nullptr);
    std::vector<IEsbMessage*> unpaced;
    for (int i = 0; i < 5; ++i) {
        IEsbMessage* request = factory.NewMessage();
        request->Reset(plexa_layout::kKindRequest, 1001);
        EXPECT_EQ(CEsbMessage::FromInterface(request)->IntendedStartNs(), 0) << i;
        unpaced.push_back(request);
    }
    for (IEsbMessage* m : unpaced) m->Release();
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 10u);
    EXPECT_EQ(factory.ServiceTimeHistogram().Count(), 5u);
    EXPECT_EQ(pacer.Started(), 5);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

TEST(RequestPacer, EndWaitsLetsASenderWaitingForAFarSlotGoOn) {
    // One request an hour: the second one's slot is an hour away.
    CRequestPacer pacer(1.0 / 3600, 1);
    const int64_t first = pacer.AwaitSlot();
    int64_t second = 0;
    std::thread sender([&] { second = pacer.AwaitSlot(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pacer.EndWaits();
    sender.join();  // would take an hour without EndWaits
    EXPECT_EQ(second, first + 3600LL * 1000000000LL) << "its slot is still the scheduled one";
    EXPECT_EQ(pacer.Started(), 1) << "the request whose slot has not come is not counted as started";
    // Its slot lies after the stop: it is neither sent nor counted.
    EXPECT_TRUE(pacer.PastStop(second));
    EXPECT_FALSE(pacer.PastStop(first));
}

}  // namespace
