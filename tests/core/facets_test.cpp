// Interface queries, injection and life-cycle events of the service and its
// two facets.
#include "Class/facets.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Class/service_impl.h"
#include "host/config/config_document.h"
#include "host/esb/message_factory.h"
#include "host/pack/pack_service.h"
#include "interfaces/irecord.h"
#include "interfaces/service_ids.h"
#include "tests/core/core_fakes.h"
#include "tests/core/vtable_call.h"

namespace {

// Two real configuration nodes; their reference counts show every AddRef and
// Release they received.
class TwoNodes {
public:
    // EXPECT is used because a fatal ASSERT returns a value and so cannot stand in a constructor.
    TwoNodes() {
        std::string error;
        EXPECT_TRUE(m_document.LoadText("<config><first/><second/></config>", "facets test", &error))
            << error;
    }
    plexa_host::ConfigNode* First() { return m_document.Find("config/first"); }
    plexa_host::ConfigNode* Second() { return m_document.Find("config/second"); }

private:
    plexa_host::ConfigDocument m_document;
};

// A base service that records which of its overridable operations ran.
class RecordingService : public CMessageServiceImpl {
public:
    // The base service gets its own identifier from its creator. Without this line the queries for
    // the client identifier, on the service and on both facets, would have nothing to match.
    RecordingService() { m_lpServiceId = plexa_ids::kNorvClient; }

    // The comma records the call and then yields 0. The base versions are not called, so events 1
    // and 2 can be sent without real workers starting.
    int32_t Start() override { return calls.push_back("Start"), 0; }
    int32_t Stop() override { return calls.push_back("Stop"), 0; }
    void OnEvent3() override { calls.push_back("OnEvent3"); }
    void OnEvent4() override { calls.push_back("OnEvent4"); }
    int32_t SetOtherDependency(const char* id, IKnown* service, void* extra) override {
        calls.push_back("SetOtherDependency");
        otherId = id;
        otherService = service;
        otherExtra = extra;
        return 77;  // ignored by the facet
    }
    int32_t HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void* extra) override {
        calls.push_back("HandleManagement");
        mgmtRequest = request;
        mgmtAnswer = answer;
        mgmtExtra = extra;
        // A value the facet would not produce by itself, so a test can tell that the service's
        // answer was passed through.
        return 42;
    }

    std::vector<std::string> calls;
    // Only the pointer is kept, which lets a test check that the very same text was handed on. It
    // is valid as long as the caller's text is.
    const char* otherId = nullptr;
    IKnown* otherService = nullptr;
    void* otherExtra = nullptr;
    IRecordUnpacker* mgmtRequest = nullptr;
    IRecordPacker* mgmtAnswer = nullptr;
    void* mgmtExtra = nullptr;
};

// Gives each test a fresh service on the heap together with its two facets. One Release in
// TearDown ends it; the facets are taken straight from the service's members and need no release
// of their own.
class FacetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = new RecordingService();
        ioc = service->m_lpIoC;
        mgr = service->m_lpMgr;
    }
    void TearDown() override { service->Release(); }

    void* Query(IKnown* object, const char* id, int32_t* result) {
        void* out = reinterpret_cast<void*>(0x1);  // must be overwritten
        *result = object->QueryInterface(id, &out);
        return out;
    }

    RecordingService* service = nullptr;
    IIoC* ioc = nullptr;
    IManager* mgr = nullptr;
};

// Names an object in the table below without its address, which differs from run to run. kNull is
// used only as an answer, never as the object asked.
enum class Who { kService, kIoC, kMgr, kNull };

struct QueryCase {
    Who asked;
    const char* id;
    Who answer;
};

// The service answers four identifiers and each facet two: the service's own and the facet's. The
// refused ones include a missing last letter, an extra letter, a trailing blank, changed case and
// the empty text, so a comparison by prefix, by length or without regard to case would fail.
TEST_F(FacetsTest, QueryInterfaceAnswersWholeIdentifiersOnly) {
    const QueryCase cases[] = {
        {Who::kService, "com.orvane.plexa.messageservice", Who::kService},
        {Who::kService, "com.orvane.plexa.norvclient", Who::kService},
        {Who::kService, "com.orvane.plexa.IoC", Who::kIoC},
        {Who::kService, "com.orvane.plexa.Manager", Who::kMgr},
        {Who::kService, "com.orvane.plexa.Manage", Who::kNull},
        {Who::kService, "com.orvane.plexa.Managerx", Who::kNull},
        {Who::kService, "COM.ORVANE.PLEXA.MANAGER", Who::kNull},
        {Who::kService, "com.orvane.plexa.manager", Who::kNull},
        {Who::kService, "com.orvane.plexa.ioc", Who::kNull},
        {Who::kService, "com.orvane.plexa.messageservic", Who::kNull},
        {Who::kService, "com.orvane.plexa.norvclient ", Who::kNull},
        {Who::kService, "com.orvane.plexa.", Who::kNull},
        {Who::kService, "", Who::kNull},
        {Who::kIoC, "com.orvane.plexa.norvclient", Who::kService},
        {Who::kIoC, "com.orvane.plexa.IoC", Who::kIoC},
        {Who::kIoC, "com.orvane.plexa.messageservice", Who::kNull},
        {Who::kIoC, "com.orvane.plexa.Manager", Who::kNull},
        {Who::kIoC, "com.orvane.plexa.Io", Who::kNull},
        {Who::kIoC, "com.orvane.plexa.IoCC", Who::kNull},
        {Who::kIoC, "COM.ORVANE.PLEXA.IOC", Who::kNull},
        {Who::kMgr, "com.orvane.plexa.norvclient", Who::kService},
        {Who::kMgr, "com.orvane.plexa.Manager", Who::kMgr},
        {Who::kMgr, "com.orvane.plexa.messageservice", Who::kNull},
        {Who::kMgr, "com.orvane.plexa.IoC", Who::kNull},
        {Who::kMgr, "com.orvane.plexa.Manage", Who::kNull},
        {Who::kMgr, "com.orvane.plexa.Managerx", Who::kNull},
        {Who::kMgr, "COM.ORVANE.PLEXA.MANAGER", Who::kNull},
        {Who::kMgr, "com.orvane.plexa.norvclien", Who::kNull},
    };
    // The query result is a void pointer, so it must be compared with the address of the exact
    // interface. Each cast therefore goes to the interface type before the pointer turns into
    // void*.
    auto pointer = [&](Who who) -> void* {
        switch (who) {
            case Who::kService:
                return static_cast<IMessageService*>(service);
            case Who::kIoC:
                return static_cast<IIoC*>(ioc);
            case Who::kMgr:
                return static_cast<IManager*>(mgr);
            case Who::kNull:
                break;
        }
        return nullptr;
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(std::string("asked ") + std::to_string(static_cast<int>(c.asked)) + " for \"" + c.id +
                     "\"");
        // The three pointers have different types, and the casts to IKnown* give the conditional
        // expression a common one.
        IKnown* asked = c.asked == Who::kIoC   ? static_cast<IKnown*>(ioc)
                        : c.asked == Who::kMgr ? static_cast<IKnown*>(mgr)
                                               : static_cast<IKnown*>(service);
        int32_t result = -7;
        void* out = Query(asked, c.id, &result);
        EXPECT_EQ(out, pointer(c.answer));
        EXPECT_EQ(result, c.answer == Who::kNull ? 0 : 1);
    }
}

TEST_F(FacetsTest, OwnIdentifierIsComparedAsTextNotAddress) {
    // The copy has the same characters at another address, so a comparison of pointers would
    // refuse it.
    const std::string copy = plexa_ids::kNorvClient;
    int32_t result = 0;
    EXPECT_EQ(Query(ioc, copy.c_str(), &result), static_cast<IMessageService*>(service));
    EXPECT_EQ(result, 1);
    // A service answers the identifier its creator gave it, whatever it is.
    service->m_lpServiceId = "com.orvane.plexa.other";
    // The identifier is read from the member at the time of the query, so the new text works at
    // once and the former one is refused with 0.
    EXPECT_EQ(Query(service, "com.orvane.plexa.other", &result), static_cast<IMessageService*>(service));
    EXPECT_EQ(Query(service, plexa_ids::kNorvClient, &result), nullptr);
    EXPECT_EQ(result, 0);
}

// AddRef and Release on a facet answer 1 whatever came before: the manager gets one AddRef and two
// Releases here and is still used afterwards. TearDown calls a single Release even though the
// service had an AddRef.
TEST_F(FacetsTest, FacetsCountNoReferences) {
    EXPECT_EQ(ioc->AddRef(), 1);
    EXPECT_EQ(ioc->AddRef(), 1);
    EXPECT_EQ(ioc->Release(), 1);
    EXPECT_EQ(mgr->AddRef(), 1);
    EXPECT_EQ(mgr->Release(), 1);
    EXPECT_EQ(mgr->Release(), 1);
    int32_t result = 0;
    EXPECT_EQ(Query(ioc, plexa_ids::kIoC, &result), static_cast<IIoC*>(ioc));
    EXPECT_EQ(Query(mgr, plexa_ids::kManager, &result), static_cast<IManager*>(mgr));
    EXPECT_EQ(mgr->Probe(), 1);
    EXPECT_EQ(service->AddRef(), 1);
}

// One injection and where the node should end up. With both stored flags false, the two members
// must stay null and the node's count must stay 0.
struct NodeCase {
    const char* kind;
    bool withNode;
    bool storedAsPlugin;
    bool storedAsPub;
};

TEST_F(FacetsTest, SetConfigNodeStoresOnlyTheTwoKinds) {
    const NodeCase cases[] = {
        {"plugin", true, true, false},   {"pub", true, false, true},     {"plugin", false, false, false},
        {"pub", false, false, false},    {"Plugin", true, false, false}, {"Pub", true, false, false},
        {"plugins", true, false, false}, {"plugi", true, false, false},  {"pu", true, false, false},
        {"", true, false, false},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(std::string("kind \"") + c.kind + (c.withNode ? "\" with a node" : "\" with null"));
        // A new service per case keeps a node stored by an earlier case from being mistaken for
        // this one's result.
        RecordingService fresh;
        TwoNodes nodes;
        plexa_host::ConfigNode* node = nodes.First();
        // The answer is 1 for unknown kinds and for null nodes as well, so the members and the
        // count have to show what happened. "pub" with a node fills m_lpCoPub and gives a count of
        // 1; "pu" with the same node leaves both members null and the count at 0.
        EXPECT_EQ(fresh.m_lpIoC->SetConfigNode(c.kind, c.withNode ? node : nullptr, nullptr), 1);
        EXPECT_EQ(fresh.m_lpConfig, c.storedAsPlugin ? node : nullptr);
        EXPECT_EQ(fresh.m_lpCoPub, c.storedAsPub ? node : nullptr);
        EXPECT_EQ(node->RefCount(), (c.storedAsPlugin || c.storedAsPub) ? 1 : 0);
    }
}

TEST_F(FacetsTest, SecondInjectionReplacesWithoutRelease) {
    TwoNodes nodes;
    EXPECT_EQ(ioc->SetConfigNode("pub", nodes.First(), nullptr), 1);
    EXPECT_EQ(ioc->SetConfigNode("pub", nodes.Second(), nullptr), 1);
    // The last node of a kind wins, and injecting "pub" twice leaves the plug-in member alone.
    EXPECT_EQ(service->m_lpCoPub, nodes.Second());
    EXPECT_EQ(service->m_lpConfig, nullptr);
    // One AddRef each, and no Release.
    EXPECT_EQ(nodes.First()->RefCount(), 1);
    EXPECT_EQ(nodes.Second()->RefCount(), 1);
}

// Each known identifier fills exactly one of five members. Anything else, including a near miss
// such as "com.orvane.plexa.Log", goes unchanged to SetOtherDependency, where a derived service
// can pick it up.
TEST_F(FacetsTest, SetDependencyFillsItsMemberOrHandsOn) {
    struct DependencyCase {
        const char* id;
        IKnown* object;
        IKnown** member;  // null: none of the five
    };
    // Real host services where the member has their type; never called.
    plexa_host::CMessageFactory factory;
    plexa_host::PackService packService;
    core_fakes::RecordingNeighbour other;
    int extraValue = 0;
    // Two of the members have a more specific type and are viewed as IKnown* here so that one loop
    // can check all five. This needs IKnown to sit at the start of those interfaces.
    IKnown** const all[] = {&service->m_lpConfigSvr, reinterpret_cast<IKnown**>(&service->m_lpMsgFactory),
                            &service->m_lpLogSvr, reinterpret_cast<IKnown**>(&service->m_lpPackSvr),
                            &service->m_lpSecuritySvr};
    const DependencyCase cases[] = {
        {"com.orvane.plexa.config", &other, all[0]},
        {"com.orvane.plexa.esbmessagefactory", &factory, all[1]},
        {"com.orvane.plexa.log", &other, all[2]},
        {"com.orvane.plexa.qxpacksvr", &packService, all[3]},
        {"com.orvane.plexa.security", &other, all[4]},
        {"com.orvane.plexa.Log", &other, nullptr},
        {"com.orvane.plexa.esbmessagefactor", &factory, nullptr},
        {"com.orvane.plexa.securityx", &other, nullptr},
        {"com.orvane.plexa.messageservice", &other, nullptr},
        {"", &other, nullptr},
    };
    for (const DependencyCase& c : cases) {
        SCOPED_TRACE(std::string("identifier \"") + c.id + "\"");
        // Clears what the case before left. A known identifier is emptied again below and an
        // unknown one stores nothing, so no member still points to this test's locals when
        // TearDown releases the service.
        for (IKnown** m : all) *m = nullptr;
        service->calls.clear();
        service->otherId = nullptr;
        // The facet answers 1 in both branches; the 77 from the overridden operation must not come
        // through.
        EXPECT_EQ(ioc->SetDependency(c.id, c.object, &extraValue), 1);
        // Checks all five members, so a pointer stored in the wrong one is found as well as a
        // missing one. For an unknown identifier no address equals the null member, and all five
        // must be null.
        for (IKnown** m : all) EXPECT_EQ(*m, m == c.member ? c.object : nullptr);
        if (c.member == nullptr) {
            ASSERT_EQ(service->calls, std::vector<std::string>{"SetOtherDependency"});
            // Compares addresses, not characters: the identifier is handed on as the caller passed
            // it.
            EXPECT_EQ(service->otherId, c.id);
            EXPECT_EQ(service->otherService, c.object);
            EXPECT_EQ(service->otherExtra, &extraValue);
        } else {
            EXPECT_TRUE(service->calls.empty());
            // A null object empties the member again.
            EXPECT_EQ(ioc->SetDependency(c.id, nullptr, nullptr), 1);
            EXPECT_EQ(*c.member, nullptr);
        }
    }
}

TEST_F(FacetsTest, BaseSetOtherDependencyChangesNothing) {
    // A plain base service is needed here because RecordingService overrides the operation under
    // test. Called directly, the base version answers 0, while the facet turns that into its own
    // 1.
    CMessageServiceImpl base;
    core_fakes::RecordingNeighbour object;
    EXPECT_EQ(base.m_lpIoC->SetDependency("com.orvane.plexa.unknown", &object, nullptr), 1);
    EXPECT_EQ(base.SetOtherDependency("com.orvane.plexa.unknown", nullptr, nullptr), 0);
    EXPECT_EQ(base.m_lpConfigSvr, nullptr);
    EXPECT_EQ(base.m_lpMsgFactory, nullptr);
    EXPECT_EQ(base.m_lpLogSvr, nullptr);
    EXPECT_EQ(base.m_lpPackSvr, nullptr);
    EXPECT_EQ(base.m_lpSecuritySvr, nullptr);
}

// Known events run exactly one operation and others run none, yet the answer is 1 for all of them.
// By slot, events 1 to 4 reach 14, 15, 17 and 16, so a shortcut such as 13 + event would be right
// for the first two and swap the last two.
TEST_F(FacetsTest, NotifyMapsEventsWithThreeAndFourCrossed) {
    struct EventCase {
        int32_t event;
        std::vector<std::string> calls;
    };
    const EventCase cases[] = {
        {1, {"Start"}}, {2, {"Stop"}}, {3, {"OnEvent3"}}, {4, {"OnEvent4"}}, {0, {}},
        {5, {}},        {-1, {}},      {INT_MIN, {}},     {INT_MAX, {}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE("event " + std::to_string(c.event));
        service->calls.clear();
        int extra = 0;
        EXPECT_EQ(mgr->Notify(c.event, &extra, &extra), 1);
        EXPECT_EQ(service->calls, c.calls);
    }
    // The crossing is by slot: event 3 runs slot 17, event 4 slot 16.
    service->calls.clear();
    // Calls the table directly, without Notify, to show which operation sits in which slot.
    // Swapping the two declarations in the interface would leave the loop above passing but fail
    // here.
    vtable_call::Slot<void>(static_cast<IMessageService*>(service), 17);
    vtable_call::Slot<void>(static_cast<IMessageService*>(service), 16);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"OnEvent3", "OnEvent4"}));
}

TEST_F(FacetsTest, ManagerHandsManagementOnUnchanged) {
    // Made-up addresses that are only compared and never followed. If the manager facet used
    // either object itself instead of passing it on, the test would most likely crash.
    auto* request = reinterpret_cast<IRecordUnpacker*>(0x10);
    auto* answer = reinterpret_cast<IRecordPacker*>(0x20);
    int extra = 0;
    // The service's 42 comes back as it is, unlike SetDependency, which drops the service's
    // answer.
    EXPECT_EQ(mgr->HandleManagement(request, answer, &extra), 42);
    EXPECT_EQ(service->calls, std::vector<std::string>{"HandleManagement"});
    EXPECT_EQ(service->mgmtRequest, request);
    EXPECT_EQ(service->mgmtAnswer, answer);
    EXPECT_EQ(service->mgmtExtra, &extra);
}

}  // namespace
