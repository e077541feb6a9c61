// The service object: construction state, chain links, the service name,
// routing of Forward, and the end of its life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Class/service_impl.h"
#include "Class/status_control.h"
#include "interfaces/service_ids.h"
#include "tests/core/core_fakes.h"

namespace {

using core_fakes::RecordingNeighbour;
using core_fakes::TouchCountingMessage;

// Everything that Initialise and the setters fill in starts as null, 0 or empty. The facets and
// the two built-in functions are there from construction, so management requests can be answered
// before Initialise.
TEST(ServiceTest, NewServiceStartsEmpty) {
    CMessageServiceImpl service;
    EXPECT_STREQ(service.GetName(), "");
    EXPECT_EQ(service.GetStatus(), 0);
    EXPECT_EQ(service.m_lpPrevious, nullptr);
    EXPECT_EQ(service.m_lpNext, nullptr);
    EXPECT_EQ(service.m_lpThreads, nullptr);
    EXPECT_EQ(service.m_lpHandles, nullptr);
    EXPECT_EQ(service.m_lpQueues, nullptr);
    EXPECT_EQ(service.m_nThreadNum, 0);
    EXPECT_EQ(service.m_lpConfig, nullptr);
    EXPECT_EQ(service.m_lpCoPub, nullptr);
    EXPECT_EQ(service.m_lpMsgFactory, nullptr);
    EXPECT_EQ(service.m_lpPackSvr, nullptr);
    EXPECT_EQ(service.m_nStop.load(), 0);
    EXPECT_EQ(service.m_nRoundRobin, 0);
    EXPECT_STREQ(service.m_szAppIdentity, "");
    EXPECT_STREQ(service.m_szSvrIdentity, "");
    ASSERT_NE(service.m_lpIoC, nullptr);
    ASSERT_NE(service.m_lpMgr, nullptr);
    ASSERT_NE(service.m_lpStatusControl, nullptr);
    // The status control keeps a pointer back to the service that owns this member.
    EXPECT_EQ(service.m_lpStatusControl->m_lpService, &service);
    EXPECT_EQ(service.m_nNextFuncNo, 2u);
    ASSERT_EQ(service.m_functions.size(), 2u);
    EXPECT_STREQ(service.m_functions.at(0).name, "mf_GetFuncList");
    EXPECT_STREQ(service.m_functions.at(1).name, "GetMsgsInQ");
    EXPECT_NE(service.m_functions.at(0).handler, nullptr);
    EXPECT_NE(service.m_functions.at(1).handler, nullptr);
    EXPECT_EQ(service.StatusHookA(), 0);
    EXPECT_EQ(service.StatusHookB(), 0);
}

// SetName copies into a field inside the service and returns that field, so the pointer stays the
// same for every name. Texts longer than 261 characters are cut without any error.
TEST(ServiceTest, SetNameCutsAt261AndClearsTheRest) {
    CMessageServiceImpl service;
    const std::string longName(300, 'n');
    const char* field = service.SetName(longName.c_str());
    EXPECT_EQ(field, service.GetName());
    EXPECT_EQ(std::string(service.GetName()), longName.substr(0, 261));

    EXPECT_EQ(service.SetName("short"), field);
    EXPECT_STREQ(service.GetName(), "short");
    // The rest of the field holds no left-over of the longer name.
    for (size_t i = std::strlen("short"); i < sizeof(service.m_szName); ++i) {
        ASSERT_EQ(service.m_szName[i], '\0') << "byte " << i;
    }
    EXPECT_STREQ(service.SetName(""), "");
    // Exactly at the limit, so nothing may be lost.
    const std::string exact(261, 'x');
    EXPECT_EQ(std::string(service.SetName(exact.c_str())), exact);
}

// kNull as an origin stands for a null sender, and kNone is used only as a target. pick below
// turns both into a null pointer.
enum class Link { kNone, kPrevious, kNext, kOther, kNull };

struct RouteCase {
    const char* what;
    bool hasPrevious;
    bool hasNext;
    Link origin;
    Link target;  // kNone: Forward returns 1 and nobody is called
};

// A message without a sender goes to the next service, or to the previous one if there is no next.
// A message from a neighbour only goes on to the opposite side and never back, so one from the
// previous service without a next gives 1. An unknown sender is refused even when both neighbours
// exist.
TEST(ServiceTest, ForwardFollowsTheRoutingTable) {
    const RouteCase cases[] = {
        {"own message, both neighbours", true, true, Link::kNull, Link::kNext},
        {"own message, only previous", true, false, Link::kNull, Link::kPrevious},
        {"own message, only next", false, true, Link::kNull, Link::kNext},
        {"own message, no neighbour", false, false, Link::kNull, Link::kNone},
        {"from previous", true, true, Link::kPrevious, Link::kNext},
        {"from previous, no next", true, false, Link::kPrevious, Link::kNone},
        {"from next", true, true, Link::kNext, Link::kPrevious},
        {"from next, no previous", false, true, Link::kNext, Link::kNone},
        {"from a stranger", true, true, Link::kOther, Link::kNone},
        {"from a stranger, no neighbour", false, false, Link::kOther, Link::kNone},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMessageServiceImpl service;
        // Each neighbour returns its own number, so the result alone tells who was called.
        RecordingNeighbour previous(11);
        RecordingNeighbour next(22);
        RecordingNeighbour stranger(33);
        if (c.hasPrevious) service.SetPrevious(&previous);
        if (c.hasNext) service.SetNext(&next);
        auto pick = [&](Link link) -> IMessageService* {
            switch (link) {
                case Link::kPrevious:
                    return &previous;
                case Link::kNext:
                    return &next;
                case Link::kOther:
                    return &stranger;
                default:
                    return nullptr;
            }
        };
        TouchCountingMessage message;
        const int32_t result = service.Forward(&message, pick(c.origin));
        // Forward may hand on the message pointer but must not call anything on the message, even
        // when it refuses it.
        EXPECT_EQ(message.touches, 0);
        EXPECT_TRUE(stranger.deliveries.empty());
        if (c.target == Link::kNone) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(previous.deliveries.empty());
            EXPECT_TRUE(next.deliveries.empty());
            continue;
        }
        RecordingNeighbour& target = c.target == Link::kNext ? next : previous;
        RecordingNeighbour& other = c.target == Link::kNext ? previous : next;
        EXPECT_EQ(result, c.target == Link::kNext ? 22 : 11) << "the target's result comes back unchanged";
        ASSERT_EQ(target.deliveries.size(), 1u);
        EXPECT_EQ(target.deliveries[0].message, &message);
        // The target sees this service as the sender, not the original one. It needs that to
        // recognise its own neighbour when it routes the message further.
        EXPECT_EQ(target.deliveries[0].sender, &service);
        EXPECT_TRUE(other.deliveries.empty());
    }
}

// With one object on both sides the sender matches both links. The message is then delivered back
// to it once and not refused with 1.
TEST(ServiceTest, ForwardWithOneServiceOnBothSidesGoesBackToIt) {
    CMessageServiceImpl service;
    RecordingNeighbour both(0);
    service.SetPrevious(&both);
    service.SetNext(&both);
    TouchCountingMessage message;
    EXPECT_EQ(service.Forward(&message, &both), 0);
    ASSERT_EQ(both.deliveries.size(), 1u);
    EXPECT_EQ(both.deliveries[0].sender, &service);
}

// The setters only store the pointer, so whoever builds a chain must set both directions. Null is
// allowed and clears a link.
TEST(ServiceTest, LinksAreStoredAndClearedWithoutTellingTheOtherSide) {
    CMessageServiceImpl service;
    RecordingNeighbour a;
    EXPECT_EQ(service.SetPrevious(&a), 0);
    EXPECT_EQ(service.SetNext(&a), 0);
    EXPECT_EQ(service.m_lpPrevious, &a);
    EXPECT_EQ(service.m_lpNext, &a);
    EXPECT_TRUE(a.previousCalls.empty());
    EXPECT_TRUE(a.nextCalls.empty());
    EXPECT_EQ(service.SetPrevious(nullptr), 0);
    EXPECT_EQ(service.SetNext(nullptr), 0);
    EXPECT_EQ(service.m_lpPrevious, nullptr);
    EXPECT_EQ(service.m_lpNext, nullptr);
}

// Unlink gives the previous service this one's next, and the next service this one's previous. A
// missing side is passed on as null, so in the case "P-" the previous neighbour is told that it
// has no next. The service's own two pointers stay set afterwards.
TEST(ServiceTest, UnlinkJoinsTheNeighboursAndKeepsOwnLinks) {
    struct UnlinkCase {
        bool hasPrevious;
        bool hasNext;
    };
    for (const UnlinkCase c : {UnlinkCase{true, true}, UnlinkCase{true, false}, UnlinkCase{false, true},
                               UnlinkCase{false, false}}) {
        SCOPED_TRACE(std::string(c.hasPrevious ? "P" : "-") + (c.hasNext ? "N" : "-"));
        CMessageServiceImpl service;
        RecordingNeighbour previous;
        RecordingNeighbour next;
        IMessageService* p = c.hasPrevious ? &previous : nullptr;
        IMessageService* n = c.hasNext ? &next : nullptr;
        service.SetPrevious(p);
        service.SetNext(n);
        EXPECT_EQ(service.Unlink(), 0);
        if (c.hasPrevious) {
            EXPECT_EQ(previous.nextCalls, std::vector<IMessageService*>{n});
        }
        if (c.hasNext) {
            EXPECT_EQ(next.previousCalls, std::vector<IMessageService*>{p});
        }
        // Each neighbour is told only about the side that faced this service.
        EXPECT_TRUE(previous.previousCalls.empty());
        EXPECT_TRUE(next.nextCalls.empty());
        EXPECT_EQ(service.m_lpPrevious, p);
        EXPECT_EQ(service.m_lpNext, n);
    }
}

// Counts destructor runs in an int owned by the test, which must outlive the object.
class CountedService : public CMessageServiceImpl {
public:
    explicit CountedService(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedService() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

// AddRef does not count: it returns 1 each time, and a single Release destroys the object after
// three calls. Holding a reference therefore does not keep a service alive.
TEST(ServiceTest, FirstReleaseEndsTheServiceWhateverAddRefSaid) {
    int destroyed = 0;
    // Has to come from new, because Release deletes it. A service on the stack, as in the other
    // tests, must not be released.
    auto* service = new CountedService(&destroyed);
    EXPECT_EQ(service->AddRef(), 1);
    EXPECT_EQ(service->AddRef(), 1);
    EXPECT_EQ(service->AddRef(), 1);
    EXPECT_EQ(destroyed, 0);
    IMessageService* asInterface = service;
    // Released through the interface, to show that the derived destructor runs from there too.
    // Both pointers dangle afterwards, so only the counter is read.
    EXPECT_EQ(asInterface->Release(), 1);
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
