// The bridge between a client and serve processes over a real nats-server:
// sharing the load, time-outs, late replies, losing and regaining the server.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/esb/esb_message.h"
#include "host/nats/request_frame.h"
#include "nats_fake_client.h"

using plexa_nats::CNatsServe;

using namespace nats_test;

TEST(NatsBridge, TwoServesShareTheLoadAndEveryRequestIsAnsweredOnce) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("share");
    plexa_host::CMessageFactory factory;
    FakeClient client;
    CNatsServe serveA, serveB;
    std::string error;
    ASSERT_TRUE(serveA.Start(ServeOn(server.Url(), subject), &error)) << error;
    ASSERT_TRUE(serveB.Start(ServeOn(server.Url(), subject), &error)) << error;
    BridgePtr bridge = MakeBridge(BridgeOn(server.Url(), subject, 20000), factory, client);
    ASSERT_TRUE(bridge);

    ASSERT_EQ(bridge->Deliver(Registration(factory), nullptr), 0);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.RegistrationAnswers() == 1; }));

    const int senders = 4, perSender = 500;
    SendWindowed(factory, *bridge, client, senders, perSender, 50);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Total() == senders * perSender; }));
    bridge->Stop();
    serveA.Stop();
    serveB.Stop();

    client.ExpectEachAnsweredOnce(senders, perSender);
    EXPECT_EQ(client.TimedOut(), 0u);
    EXPECT_EQ(client.WrongSender(), 0u);
    plexa_nats::BridgeStats stats = bridge->Stats();
    EXPECT_EQ(stats.answered, 1u + senders * perSender);
    EXPECT_EQ(stats.published, 1u + senders * perSender);
    EXPECT_EQ(stats.timed_out + stats.late + stats.refused + stats.malformed + stats.undeliverable, 0u);
    EXPECT_EQ(bridge->RoundTrips().Count(), stats.answered);

    plexa_nats::ServeCounts a = serveA.Counts(), b = serveB.Counts();
    EXPECT_EQ(a.served + b.served, stats.answered);
    EXPECT_EQ(a.registrations + b.registrations, 1u);
    EXPECT_GT(a.served, 0u) << "the queue group gave serve A nothing";
    EXPECT_GT(b.served, 0u) << "the queue group gave serve B nothing";
    for (int s = 0; s < senders; ++s)
        EXPECT_EQ(a.per_sender[s] + b.per_sender[s], static_cast<uint64_t>(perSender));
    EXPECT_EQ(a.malformed + b.malformed + a.other_sender + b.other_sender, 0u);
    EXPECT_TRUE(nats_test::WaitUntil([&] { return factory.LiveMessageCount() == 0; }));
}

TEST(NatsBridge, RequestsLostOnTheFarSideAreAnsweredAsTimedOut) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("lost");
    plexa_host::CMessageFactory factory;
    FakeClient client;
    CNatsServe serve;
    std::string error;
    ASSERT_TRUE(serve.Start(ServeOn(server.Url(), subject), &error)) << error;
    BlackHole hole(server.Url(), subject, "plexa-test");
    ASSERT_TRUE(hole.Ok());
    BridgePtr bridge = MakeBridge(BridgeOn(server.Url(), subject, 300), factory, client);
    ASSERT_TRUE(bridge);

    const int senders = 2, perSender = 200;
    SendWindowed(factory, *bridge, client, senders, perSender, 20);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Total() == senders * perSender; }));
    bridge->Stop();
    serve.Stop();

    client.ExpectEachAnsweredOnce(senders, perSender);
    plexa_nats::BridgeStats stats = bridge->Stats();
    EXPECT_EQ(stats.timed_out, static_cast<uint64_t>(hole.Swallowed()));
    EXPECT_GT(stats.timed_out, 0u);
    EXPECT_EQ(stats.answered, serve.Counts().served);
    EXPECT_EQ(client.Real(), stats.answered);
    EXPECT_EQ(client.TimedOut(), stats.timed_out);
    EXPECT_EQ(stats.late, 0u);
    EXPECT_TRUE(nats_test::WaitUntil([&] { return factory.LiveMessageCount() == 0; }));
}

TEST(NatsBridge, StoppingOneServeMidRunLeavesTheOtherAnsweringAndNothingHangs) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("stopone");
    plexa_host::CMessageFactory factory;
    FakeClient client;
    CNatsServe serveA, serveB;
    std::string error;
    ASSERT_TRUE(serveA.Start(ServeOn(server.Url(), subject), &error)) << error;
    ASSERT_TRUE(serveB.Start(ServeOn(server.Url(), subject), &error)) << error;
    BridgePtr bridge = MakeBridge(BridgeOn(server.Url(), subject, 500), factory, client);
    ASSERT_TRUE(bridge);

    const int senders = 4, perSender = 400;
    std::once_flag stopped;
    std::thread stopper;
    SendWindowed(factory, *bridge, client, senders, perSender, 25, [&](int sent) {
        if (sent == senders * perSender / 3)
            std::call_once(stopped, [&] { stopper = std::thread([&] { serveA.Stop(); }); });
    });
    stopper.join();
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Total() == senders * perSender; }));
    uint64_t servedByA = serveA.Counts().served;
    bridge->Stop();
    serveB.Stop();

    client.ExpectEachAnsweredOnce(senders, perSender);
    plexa_nats::BridgeStats stats = bridge->Stats();
    EXPECT_EQ(stats.answered + stats.timed_out, static_cast<uint64_t>(senders * perSender));
    EXPECT_EQ(stats.answered + stats.late, servedByA + serveB.Counts().served);
    EXPECT_GT(serveB.Counts().served, 0u);
    EXPECT_TRUE(nats_test::WaitUntil([&] { return factory.LiveMessageCount() == 0; }));
}

TEST(NatsBridge, ALateReplyIsCountedAndReleasedNeverDeliveredTwice) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("late");
    plexa_host::CMessageFactory factory;
    FakeClient client;

    // Holds every request and answers them all only when told to.
    natsConnection* nc = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&nc, server.Url().c_str()), NATS_OK);
    natsSubscription* sub = nullptr;
    ASSERT_EQ(natsConnection_SubscribeSync(&sub, nc, subject.c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);

    // The registration sent once, so that it times out as the requests do.
    BridgeOptions once = BridgeOn(server.Url(), subject, 100);
    once.registration_wait_ms = 0;
    BridgePtr bridge = MakeBridge(once, factory, client);
    ASSERT_TRUE(bridge);
    const int requests = 20;
    for (int i = 0; i < requests; ++i) ASSERT_EQ(bridge->Deliver(Request(factory, 0, i), &client), 0);
    ASSERT_EQ(bridge->Deliver(Registration(factory), &client), 0);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return bridge->Stats().timed_out == requests + 1; }));
    EXPECT_EQ(client.TimedOut(), static_cast<uint64_t>(requests));
    EXPECT_EQ(client.RegistrationAnswers(), 0u) << "a timed-out registration must not start the test";

    for (int i = 0; i < requests + 1; ++i) {
        natsMsg* msg = nullptr;
        ASSERT_EQ(natsSubscription_NextMsg(&msg, sub, 5000), NATS_OK);
        ASSERT_EQ(natsConnection_Publish(nc, natsMsg_GetReply(msg), natsMsg_GetData(msg),
                                         natsMsg_GetDataLength(msg)),
                  NATS_OK);
        natsMsg_Destroy(msg);
    }
    natsConnection_Flush(nc);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return bridge->Stats().late == requests + 1; }));
    bridge->Stop();
    EXPECT_EQ(client.Total(), static_cast<uint64_t>(requests));
    EXPECT_EQ(client.Real(), 0u);
    client.ExpectEachAnsweredOnce(1, requests);
    EXPECT_EQ(bridge->Stats().answered, 0u);
    EXPECT_TRUE(nats_test::WaitUntil([&] { return factory.LiveMessageCount() == 0; }));
    natsSubscription_Destroy(sub);
    natsConnection_Destroy(nc);
}

TEST(NatsBridge, RefusesWhileTheServerIsGoneAndRecoversWhenItReturns) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("recover");
    plexa_host::CMessageFactory factory;
    FakeClient client;
    CNatsServe serve;
    std::string error;
    ASSERT_TRUE(serve.Start(ServeOn(server.Url(), subject), &error)) << error;
    // Several reply lanes: one outage of the server is one outage of the
    // link, counted and told once.
    BridgeOptions options = BridgeOn(server.Url(), subject, 2000);
    options.reply_threads = 3;
    std::FILE* notices = std::tmpfile();
    ASSERT_NE(notices, nullptr);
    options.notices = notices;
    BridgePtr bridge = MakeBridge(options, factory, client);
    ASSERT_TRUE(bridge);
    // Every lane carries a request and its answer before the outage.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bridge->Deliver(Request(factory, 0, i), &client), 0);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Real() == 3; }));

    server.Stop();
    ASSERT_TRUE(nats_test::WaitUntil([&] { return !bridge->Connected(); }));
    IEsbMessage* kept = Request(factory, 0, 3);
    EXPECT_NE(bridge->Deliver(kept, &client), 0);
    // Refused: the message is still the caller's, intact.
    EXPECT_EQ(kept->Field(11)->IntAt(0), 3);
    kept->Release();
    EXPECT_GE(bridge->Stats().refused, 1u);

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(nats_test::WaitUntil([&] { return bridge->Connected(); }));
    // The serve reconnects on its own schedule; a request may time out until
    // its subscription is back, so try until one comes back real.
    int sequence = 4;
    ASSERT_TRUE(nats_test::WaitUntil(
        [&] {
            if (client.Total() + 1 >= static_cast<uint64_t>(sequence)) {
                EXPECT_EQ(bridge->Deliver(Request(factory, 0, sequence++), &client), 0);
            }
            return client.Real() >= 4;
        },
        30000));
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Total() == static_cast<uint64_t>(sequence - 1); }));
    bridge->Stop();
    serve.Stop();
    plexa_nats::BridgeStats stats = bridge->Stats();
    EXPECT_EQ(stats.disconnects, 1u);
    EXPECT_EQ(stats.reconnects, 1u);
    EXPECT_GT(stats.disconnected_s, 0.0);
    EXPECT_FALSE(stats.lost);
    // Every request but the refused one (number 3) was answered.
    EXPECT_EQ(stats.answered + stats.timed_out, static_cast<uint64_t>(sequence - 1));
    EXPECT_TRUE(nats_test::WaitUntil([&] { return factory.LiveMessageCount() == 0; }));

    std::rewind(notices);
    int disconnected = 0, reconnected = 0;
    char line[512];
    while (std::fgets(line, sizeof line, notices) != nullptr) {
        if (std::strstr(line, "NATS: disconnected from") != nullptr) ++disconnected;
        if (std::strstr(line, "NATS: reconnected to") != nullptr) ++reconnected;
    }
    std::fclose(notices);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(reconnected, 1);
}

TEST(NatsBridge, CredentialsNeverAppearInErrorsOrDisplay) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server, {"--user", "alice", "--pass", "s3cret"});
    plexa_host::CMessageFactory factory;
    const std::string subject = nats_test::UniqueSubject("auth");

    // Wrong password: refused by the server, reported without it.
    BridgeOptions wrong = BridgeOn(server.UrlWith("alice:wr0ng"), subject, 1000);
    wrong.connection.max_reconnects = 0;
    std::string error;
    CNatsBridge* none = CNatsBridge::Create(wrong, &factory, &error);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("wr0ng"), std::string::npos) << error;

    // Nobody listening: the same.
    BridgeOptions closed = BridgeOn(
        "nats://alice:s3cret@127.0.0.1:" + std::to_string(nats_test::FreeLoopbackPort()), subject, 1000);
    closed.connection.max_reconnects = 0;
    error.clear();
    EXPECT_EQ(CNatsBridge::Create(closed, &factory, &error), nullptr);
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find("***@127.0.0.1"), std::string::npos) << error;

    // The right one connects and answers; its display URL hides them.
    FakeClient client;
    CNatsServe serve;
    ASSERT_TRUE(serve.Start(ServeOn(server.UrlWith("alice:s3cret"), subject), &error)) << error;
    EXPECT_EQ(serve.DisplayUrl().find("s3cret"), std::string::npos);
    BridgePtr bridge = MakeBridge(BridgeOn(server.UrlWith("alice:s3cret"), subject, 5000), factory, client);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->DisplayUrl(), "nats://***@127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_EQ(bridge->Deliver(Request(factory, 3, 0), &client), 0);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Real() == 1; }));
    bridge->Stop();
    serve.Stop();
}

TEST(NatsBridge, DeliverRefusesANullMessageAndStopIsFinal) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    plexa_host::CMessageFactory factory;
    FakeClient client;
    BridgePtr bridge =
        MakeBridge(BridgeOn(server.Url(), nats_test::UniqueSubject("stop"), 60000), factory, client);
    ASSERT_TRUE(bridge);
    EXPECT_NE(bridge->Deliver(nullptr, &client), 0);
    // Outstanding at Stop: dropped and counted, never delivered afterwards.
    ASSERT_EQ(bridge->Deliver(Request(factory, 0, 0), &client), 0);
    bridge->Stop();
    EXPECT_EQ(bridge->Stats().dropped_at_stop, 1u);
    IEsbMessage* after = Request(factory, 0, 1);
    EXPECT_NE(bridge->Deliver(after, &client), 0);
    after->Release();
    EXPECT_EQ(client.Total(), 0u);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

TEST(NatsBridge, StopWhileSendersStillDeliverLosesNoMessage) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("stoprace");
    plexa_host::CMessageFactory factory;
    FakeClient client;
    CNatsServe serve;
    std::string error;
    ASSERT_TRUE(serve.Start(ServeOn(server.Url(), subject), &error)) << error;
    BridgePtr bridge = MakeBridge(BridgeOn(server.Url(), subject, 2000), factory, client);
    ASSERT_TRUE(bridge);
    std::atomic<bool> refused{false};
    std::atomic<uint64_t> accepted{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; !refused.load(); ++i) {
                IEsbMessage* m = Request(factory, s, i);
                if (bridge->Deliver(m, &client) == 0) {
                    ++accepted;
                } else {
                    m->Release();  // refused: still the sender's
                    refused = true;
                }
            }
        });
    }
    ASSERT_TRUE(nats_test::WaitUntil([&] { return accepted.load() > 2000; }));
    bridge->Stop();
    for (auto& t : senders) t.join();
    serve.Stop();
    plexa_nats::BridgeStats stats = bridge->Stats();
    EXPECT_EQ(stats.published, accepted.load());
    EXPECT_EQ(stats.answered + stats.timed_out + stats.answered_at_stop + stats.dropped_at_stop,
              accepted.load());
    EXPECT_EQ(client.Total(), stats.answered + stats.timed_out);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

namespace {

// A CA and a server certificate for 127.0.0.1, made with the openssl tool;
// the directory, or empty when openssl is not there.
std::string MakeTestCertificates() {
    if (system("openssl version > /dev/null 2>&1") != 0) return {};
    std::string dir = testing::TempDir() + "/nats_tls_" + std::to_string(getpid());
    std::string script =
        "set -e; mkdir -p " + dir + "; cd " + dir +
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=plexa "
        "test CA'"
        "; openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
        "; printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
        "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext.cnf";
    return system(("(" + script + ") > /dev/null 2>&1").c_str()) == 0 ? dir : std::string();
}

}  // namespace

TEST(NatsBridge, TlsOptionsReachTheClientLibrary) {
    std::string certs = MakeTestCertificates();
    if (certs.empty()) GTEST_SKIP() << "openssl is not installed";
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(
        server, {"--tls", "--tlscert", certs + "/server.pem", "--tlskey", certs + "/server.key"});
    const std::string subject = nats_test::UniqueSubject("tls");
    const std::string url = "tls://127.0.0.1:" + std::to_string(server.Port());
    plexa_host::CMessageFactory factory;

    // Without our CA the server's certificate is not trusted.
    BridgeOptions untrusted = BridgeOn(url, subject, 2000);
    untrusted.connection.max_reconnects = 0;
    std::string error;
    EXPECT_EQ(CNatsBridge::Create(untrusted, &factory, &error), nullptr);
    EXPECT_FALSE(error.empty());

    // With it, both ends connect and a request goes round.
    FakeClient client;
    ServeOptions serveOptions = ServeOn(url, subject);
    serveOptions.connection.tls_ca = certs + "/ca.pem";
    CNatsServe serve;
    ASSERT_TRUE(serve.Start(serveOptions, &error)) << error;
    BridgeOptions trusted = BridgeOn(url, subject, 5000);
    trusted.connection.tls_ca = certs + "/ca.pem";
    BridgePtr bridge = MakeBridge(trusted, factory, client);
    ASSERT_TRUE(bridge);
    ASSERT_EQ(bridge->Deliver(Request(factory, 1, 0), &client), 0);
    ASSERT_TRUE(nats_test::WaitUntil([&] { return client.Real() == 1; }));
    bridge->Stop();
    serve.Stop();

    // A missing CA file is reported before any connection is tried.
    BridgeOptions missing = BridgeOn(url, subject, 2000);
    missing.connection.tls_ca = certs + "/no-such-ca.pem";
    error.clear();
    EXPECT_EQ(CNatsBridge::Create(missing, &factory, &error), nullptr);
    EXPECT_NE(error.find("TLS CA file"), std::string::npos) << error;
}

// A plain request (of any NATS client) gets the plain answer from serve, a
// request behind the bridge's head gets the answer behind the same head.
TEST(NatsBridge, ServeAnswersPlainAndFramedRequestsAlike) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = nats_test::UniqueSubject("frame");
    plexa_host::CMessageFactory factory;
    CNatsServe serve;
    std::string error;
    ASSERT_TRUE(serve.Start(ServeOn(server.Url(), subject), &error)) << error;
    natsConnection* nc = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&nc, server.Url().c_str()), NATS_OK);

    IEsbMessage* registration = Registration(factory);
    int32_t length = 0;
    const char* body = static_cast<const char*>(registration->Serialize(&length));
    ASSERT_NE(body, nullptr);
    const std::vector<char> plain(body, body + length);
    std::vector<char> head(plexa_nats::kFrameHeadBytes);
    plexa_nats::PutFrameHead(head.data(), 0x0123456789abcdefull);
    head.insert(head.end(), plain.begin(), plain.end());
    const std::vector<char> framed = head;
    registration->Release();

    // serve answers on the reply subject with its name appended.
    const std::string inbox = nats_test::UniqueSubject("frame-inbox");
    natsSubscription* replies = nullptr;
    ASSERT_EQ(natsConnection_SubscribeSync(&replies, nc, (inbox + ".>").c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);
    for (const std::vector<char>* request : {&plain, &framed}) {
        ASSERT_EQ(natsConnection_PublishRequest(nc, subject.c_str(), inbox.c_str(), request->data(),
                                                static_cast<int>(request->size())),
                  NATS_OK);
        natsMsg* reply = nullptr;
        ASSERT_EQ(natsSubscription_NextMsg(&reply, replies, 5000), NATS_OK);
        const char* data = natsMsg_GetData(reply);
        int size = natsMsg_GetDataLength(reply);
        uint64_t id = 0;
        const bool hasHead = plexa_nats::ReadFrameHead(data, size, &id);
        EXPECT_EQ(hasHead, request == &framed);
        if (hasHead) {
            EXPECT_EQ(id, 0x0123456789abcdefull);
            data += plexa_nats::kFrameHeadBytes;
            size -= static_cast<int>(plexa_nats::kFrameHeadBytes);
        }
        plexa_host::CEsbMessage answer;
        ASSERT_EQ(answer.Load(data, size), 0);
        int32_t mark = 0, code = 0;
        EXPECT_TRUE(answer.ReadInt(plexa_layout::kTagAnswerMark, 0, &mark));
        EXPECT_TRUE(answer.ReadInt(plexa_layout::kTagAnswerCode, 0, &code));
        EXPECT_EQ(mark, plexa_layout::kRegistrationAnswerMark);
        EXPECT_EQ(code, plexa_layout::kRegistrationAnswerCode);
        natsMsg_Destroy(reply);
    }
    natsSubscription_Destroy(replies);
    natsConnection_Destroy(nc);
    serve.Stop();
    EXPECT_EQ(serve.Counts().registrations, 2u);
    EXPECT_EQ(serve.Counts().malformed, 0u);
}

TEST(NatsBridge, TheRegistrationIsSentAgainUntilAServeComesAndEndsTheBridgeWhenNoneDoes) {
    nats_test::NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    plexa_host::CMessageFactory factory;
    {
        // Nobody listens yet: the server says so, the registration goes again; a serve comes.
        const std::string subject = nats_test::UniqueSubject("late-serve");
        FakeClient client;
        BridgeOptions options = BridgeOn(server.Url(), subject, 100);
        options.registration_wait_ms = 20000;
        BridgePtr bridge = MakeBridge(options, factory, client);
        ASSERT_TRUE(bridge);
        ASSERT_EQ(bridge->Deliver(Registration(factory), &client), 0);
        ASSERT_TRUE(nats_test::WaitUntil([&] { return bridge->Stats().registration_resends >= 2; }));
        EXPECT_GE(bridge->Stats().no_responders, 1u);
        EXPECT_EQ(client.RegistrationAnswers(), 0u);
        CNatsServe serve;
        std::string error;
        ASSERT_TRUE(serve.Start(ServeOn(server.Url(), subject), &error)) << error;
        ASSERT_TRUE(nats_test::WaitUntil([&] { return client.RegistrationAnswers() == 1; }));
        // Past its time-out of 100 ms, and answered once.
        const uint64_t resends = bridge->Stats().registration_resends;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        bridge->Stop();
        serve.Stop();
        const plexa_nats::BridgeStats stats = bridge->Stats();
        EXPECT_EQ(stats.registration_resends, resends) << "nothing sent again once answered";
        EXPECT_EQ(stats.published, 1u);
        EXPECT_EQ(stats.registrations, 1u);
        EXPECT_EQ(stats.timed_out + stats.late, 0u);
        EXPECT_EQ(serve.Counts().registrations, stats.registrations + stats.registration_repeats);
        EXPECT_EQ(client.RegistrationAnswers(), 1u);
        EXPECT_TRUE(bridge->Failure().empty());
    }
    {
        // Nobody comes: once the bound has passed the bridge says so, and the registration is not answered.
        const std::string subject = nats_test::UniqueSubject("no-serve");
        FakeClient client;
        BridgeOptions options = BridgeOn(server.Url(), subject, 100);
        options.registration_wait_ms = 1200;
        BridgePtr bridge = MakeBridge(options, factory, client);
        ASSERT_TRUE(bridge);
        ASSERT_EQ(bridge->Deliver(Registration(factory), &client), 0);
        ASSERT_TRUE(nats_test::WaitUntil([&] { return !bridge->Failure().empty(); }));
        EXPECT_EQ(bridge->Failure(), "no serve answered the registration on " + subject + " within 1.2 s");
        bridge->Stop();
        const plexa_nats::BridgeStats stats = bridge->Stats();
        EXPECT_EQ(stats.timed_out, 1u);
        EXPECT_GE(stats.no_responders, 1u);
        EXPECT_EQ(client.RegistrationAnswers(), 0u);
    }
    EXPECT_TRUE(nats_test::WaitUntil([&] { return factory.LiveMessageCount() == 0; }));
}
