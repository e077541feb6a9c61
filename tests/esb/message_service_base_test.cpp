// The slots every host message service shares: links, name, and the ones a
// stand-in fills for the interface's sake.
#include "host/esb/message_service_base.h"

#include <gtest/gtest.h>

#include <string>

#include "host/esb/message_factory.h"
#include "interfaces/service_ids.h"
#include "tests/support/stub_service.h"

namespace {

// A stub whose links can be looked at.
class Probe final : public test_support::StubService {
public:
    explicit Probe(const char* name) : StubService(name) {}
    using CMessageServiceBase::Next;
    using CMessageServiceBase::Previous;
};

TEST(MessageServiceBase, UnlinkJoinsTheNeighboursAndKeepsItsOwnLinks) {
    Probe previous("previous"), middle("middle"), next("next");
    previous.SetNext(&middle);
    middle.SetPrevious(&previous);
    middle.SetNext(&next);
    next.SetPrevious(&middle);
    EXPECT_EQ(middle.Unlink(), 0);
    EXPECT_EQ(previous.Next(), &next);
    EXPECT_EQ(next.Previous(), &previous);
    EXPECT_EQ(middle.Previous(), &previous);
    EXPECT_EQ(middle.Next(), &next);

    // At the end of a chain the one neighbour is left with no link on that side.
    Probe last("last");
    last.SetPrevious(&previous);
    EXPECT_EQ(last.Unlink(), 0);
    EXPECT_EQ(previous.Next(), nullptr);
}

TEST(MessageServiceBase, NameQueryAndTheSlotsOfAStandIn) {
    Probe service("first");
    EXPECT_STREQ(service.GetName(), "first");
    const std::string longName(300, 'n');
    EXPECT_EQ(std::string(service.SetName(longName.c_str())), longName.substr(0, 261));
    EXPECT_EQ(std::string(service.SetName(nullptr)), longName.substr(0, 261))
        << "a null name changes nothing";
    EXPECT_STREQ(service.SetName(""), "");

    void* found = nullptr;
    EXPECT_EQ(service.QueryInterface(plexa_ids::kMessageService, &found), 1);
    EXPECT_EQ(found, static_cast<IMessageService*>(&service));
    EXPECT_EQ(service.QueryInterface(plexa_ids::kManager, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(service.QueryInterface(nullptr, &found), 0);
    EXPECT_EQ(service.QueryInterface(plexa_ids::kMessageService, nullptr), 0);

    // A message handed to the handler is the handler's: it ends there.
    plexa_host::CMessageFactory factory;
    EXPECT_EQ(service.HandleMessage(factory.NewMessage(), nullptr, 0), 0);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    EXPECT_EQ(service.HandleManagement(nullptr, nullptr, nullptr), -1) << "no function is registered";
    EXPECT_EQ(service.Forward(nullptr, nullptr), 1);
}

}  // namespace
