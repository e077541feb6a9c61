// The open-loop schedule: each sender's slots, the lanes spread over the
// senders, the requests the factory paces (and those it does not), and the
// end of the waits at the stop.
#include "host/esb/request_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    for (IEsbMessage* m : requests) m->Release();
    registration->Release();
    answer->Release();
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 5u);
    EXPECT_EQ(factory.ServiceTimeHistogram().Count(), 5u);

    // Without the pacer the factory hands requests out as before: no service time apart.
    factory.SetRequestPacer(nullptr);
    IEsbMessage* unpaced = factory.NewMessage();
    unpaced->Reset(plexa_layout::kKindRequest, 1001);
    EXPECT_EQ(CEsbMessage::FromInterface(unpaced)->IntendedStartNs(), 0);
    unpaced->Release();
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 6u);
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
