// serve over a real nats-server and the in-process answering service, given
// the same counted faults and the same requests, meet the same faults.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <cstring>
#include <string>

#include "host/answer/answer_service.h"
#include "nats_fake_client.h"

namespace {

using plexa_host::AnswerOptions;

struct FaultCounts {
    uint64_t refused = 0, dropped = 0, duplicated = 0, delayed = 0, misaddressed = 0, answered = 0;
    bool operator==(const FaultCounts& o) const {
        return refused == o.refused && dropped == o.dropped && duplicated == o.duplicated &&
               delayed == o.delayed && misaddressed == o.misaddressed && answered == o.answered;
    }
};

std::ostream& operator<<(std::ostream& out, const FaultCounts& c) {
    return out << "refused " << c.refused << ", dropped " << c.dropped << ", duplicated " << c.duplicated
               << ", delayed " << c.delayed << ", misaddressed " << c.misaddressed << ", answered "
               << c.answered;
}

// The client side of the in-process chain: takes and releases every answer.
class Sink final : public test_support::StubService {
public:
    Sink() : StubService("client") {}
    int32_t Deliver(IEsbMessage* message, IMessageService*) override {
        message->Release();
        return 0;
    }
};

FaultCounts InProcess(const AnswerOptions& options, int requests) {
    plexa_host::CMessageFactory factory;
    Sink client;
    FaultCounts counts;
    {
        plexa_host::CAnswerService answer(&factory, options);
        for (int i = 0; i < requests; ++i) {
            IEsbMessage* request = nats_test::Request(factory, 0, i);
            if (answer.Deliver(request, &client) != 0) request->Release();
        }
        answer.Stop();
        counts = FaultCounts{answer.RefusedByService(), answer.Dropped(),      answer.Duplicated(),
                             answer.Delayed(),          answer.Misaddressed(), 0};
        // First answers only: the copies are counted as duplicated.
        counts.answered = answer.Counts(0).answers - answer.Duplicated();
    }
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    return counts;
}

// The replies serve publishes on one inbox, refusals apart.
struct Replies {
    std::atomic<int> answers{0}, refusals{0};
    static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        Replies* replies = static_cast<Replies*>(closure);
        const char* subject = natsMsg_GetSubject(msg);
        const size_t length = std::strlen(subject);
        const bool refusal = length >= 8 && std::strcmp(subject + length - 8, ".refused") == 0;
        ++(refusal ? replies->refusals : replies->answers);
        natsMsg_Destroy(msg);
    }
};

TEST(NatsServeFaults, ServeAndTheInProcessServiceMeetTheSameFaults) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);

    AnswerOptions mixed;
    mixed.refuseEvery = 3;
    mixed.dropEvery = 4;
    mixed.duplicateEvery = 5;
    mixed.delayEvery = 3;
    mixed.misaddressEvery = 2;
    mixed.misaddressIndex = 7;
    AnswerOptions seeded = mixed;
    seeded.seed = 2;
    // A dropped request is no answer: it takes no processing time, so every
    // one is counted at once (a minute each would stop the wait below).
    AnswerOptions slowDrops;
    slowDrops.dropEvery = 1;
    slowDrops.processingMs = 60000;
    struct Case {
        const char* name;
        AnswerOptions options;
        int requests;
    };
    const Case cases[] = {{"mixed", mixed, 60}, {"seeded", seeded, 61}, {"slow drops", slowDrops, 4}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaultCounts expected = InProcess(c.options, c.requests);
        EXPECT_EQ(expected.refused + expected.dropped + expected.answered, static_cast<uint64_t>(c.requests));

        const std::string subject = nats_test::UniqueSubject("faults");
        nats_test::ServeOptions options = nats_test::ServeOn(server.Url(), subject);
        options.answer = c.options;
        plexa_nats::CNatsServe serve;
        std::string error;
        ASSERT_TRUE(serve.Start(options, &error)) << error;

        natsConnection* nc = nullptr;
        ASSERT_EQ(natsConnection_ConnectTo(&nc, server.Url().c_str()), NATS_OK);
        const std::string inbox = nats_test::UniqueSubject("faults-inbox");
        Replies replies;
        natsSubscription* subscription = nullptr;
        ASSERT_EQ(natsConnection_Subscribe(&subscription, nc, (inbox + ".>").c_str(), &Replies::OnMessage,
                                           &replies),
                  NATS_OK);
        ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);
        plexa_host::CMessageFactory factory;
        for (int i = 0; i < c.requests; ++i) {
            IEsbMessage* request = nats_test::Request(factory, 0, i);
            int32_t length = 0;
            const void* bytes = request->Serialize(&length);
            ASSERT_EQ(natsConnection_PublishRequest(nc, subject.c_str(), inbox.c_str(), bytes, length),
                      NATS_OK);
            request->Release();
        }
        ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);

        auto served = [&serve] {
            const plexa_nats::ServeCounts s = serve.Counts();
            return FaultCounts{s.refused, s.dropped, s.duplicated, s.delayed, s.misaddressed, s.served};
        };
        EXPECT_TRUE(nats_test::WaitUntil([&] { return served() == expected; })) << served();
        EXPECT_TRUE(nats_test::WaitUntil([&] {
            return replies.answers.load() == static_cast<int>(expected.answered + expected.duplicated) &&
                   replies.refusals.load() == static_cast<int>(expected.refused);
        })) << replies.answers.load()
            << " answers, " << replies.refusals.load() << " refusals";
        serve.Stop();
        EXPECT_EQ(serve.Counts().publish_failed + serve.Counts().malformed, 0u);
        natsSubscription_Destroy(subscription);
        natsConnection_Destroy(nc);
    }
}

}  // namespace
