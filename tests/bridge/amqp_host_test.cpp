// plexa-host over AMQP 0.9.1 against a RabbitMQ node of the test's own:
// serve --amqp answering the real module's requests with counts that add up
// on both sides, a service of the test's own answering as a target, the
// broker restarted mid-run, and a full queue that refuses publishes.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include "tests/bridge/broker_fixtures.h"
#include "tests/bridge/host_process.h"

namespace {

using bridge_test::Count;
using bridge_test::ExpectEveryRequestSettled;
using bridge_test::HostRun;
using bridge_test::Json;
using bridge_test::ReadJson;
using bridge_test::RunHost;

// The tests share one broker node, so a test that stops it has to bring it back for the next.
// Separate queue names keep their messages apart.
class AmqpHost : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!broker_test::RabbitmqServer::Installed()) return;
        s_broker = new broker_test::RabbitmqServer();
        // Only stored here; SetUp turns a failed start into a failure of each test.
        s_started = s_broker->Start();
    }
    static void TearDownTestSuite() {
        // Null when the server is not installed, which delete accepts.
        delete s_broker;
        s_broker = nullptr;
    }
    // Either macro leaves SetUp early, and googletest then skips the test body, so the tests use
    // s_broker without checking it.
    void SetUp() override {
        if (!broker_test::RabbitmqServer::Installed()) GTEST_SKIP() << "rabbitmq-server is not installed";
        ASSERT_TRUE(s_started) << "rabbitmq-server did not start";
    }
    // The process id keeps test processes running at the same time apart: the stem "serve" in
    // process 4711 gives "plexa.test.serve.4711".
    static std::string Queue(const char* stem) {
        return std::string("plexa.test.") + stem + "." + std::to_string(getpid());
    }
    std::string File(const char* name) {
        return child_process::UniqueStem(testing::TempDir(), name) + ".json";
    }

    static broker_test::RabbitmqServer* s_broker;
    static bool s_started;
};

broker_test::RabbitmqServer* AmqpHost::s_broker = nullptr;
bool AmqpHost::s_started = false;

// A serve of ours in the background for `seconds`.
bridge_test::ServeProcess ServeFor(const std::string& url, const std::string& queue, double seconds,
                                   const std::string& json, std::vector<std::string> extra = {}) {
    // std::to_string writes a double with six decimals, so 8 seconds are passed as "8.000000".
    std::vector<std::string> args = {
        "--amqp", url,  "--amqp-queue", queue, "--duration", std::to_string(seconds),
        "--json", json, "--name",       "s1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return bridge_test::ServeProcess(args);
}

// The serve must be ready before the run starts and, with 8 seconds against 3, is meant to outlast
// it; otherwise requests would go unanswered and the two counts could differ.
TEST_F(AmqpHost, ServeAnswersTheModuleAndBothSidesCountTheSame) {
    const std::string queue = Queue("serve");
    const std::string serveJson = File("serve"), runJson = File("run");
    bridge_test::ServeProcess serve = ServeFor(s_broker->Url(), queue, 8, serveJson);
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const HostRun run =
        RunHost({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "3", "--warmup", "0", "--no-progress",
                 "--amqp", s_broker->Url(), "--amqp-queue", queue, "--json", runJson});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(serve.Wait(), 0);
    // Read only now that both processes have ended, so that neither report is looked at while its
    // host is still counting.
    const Json summary = ReadJson(runJson), served = ReadJson(serveJson);
    ASSERT_TRUE(summary.is_object() && served.is_object());
    const Json& amqp = summary.at("amqp");
    EXPECT_EQ(summary.value("latency_kind", ""), "AMQP round trip");
    // More than 1000 answers in 3 seconds is about 334 a second, so a run that merely trickles
    // fails.
    EXPECT_GT(Count(summary, "answered"), 1000u);
    bridge_test::ExpectServeAndRunCountTheSame(summary, amqp, served);
    EXPECT_EQ(Count(served, "registrations"), 1u);
    EXPECT_EQ(served.value("transport", ""), "amqp");
    ExpectEveryRequestSettled(amqp);
    ASSERT_EQ(amqp.at("hosts").size(), 1u);
    // "s1" is the --name that ServeFor passes, so this shows that the run learned which host
    // answered it.
    EXPECT_EQ(amqp.at("hosts")[0].value("name", ""), "s1");
    EXPECT_EQ(run.err.find("guest:guest"), std::string::npos) << "credentials shown";
}

// The RPC convention's smallest responder: "pong" to reply_to with the
// correlation_id, counting what it answered.
class PongResponder {
public:
    PongResponder(int port, const std::string& queue) {
        m_conn = amqp_new_connection();
        amqp_socket_t* socket = amqp_tcp_socket_new(m_conn);
        // Each step runs only if the one before succeeded. The heartbeat argument is 0, so neither
        // side has to send anything while the connection is idle.
        m_ok = socket != nullptr && amqp_socket_open(socket, "127.0.0.1", port) == AMQP_STATUS_OK &&
               amqp_login(m_conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type ==
                   AMQP_RESPONSE_NORMAL;
        // No thread is started on this path; Ok() tells the test, and the destructor finds nothing
        // to join.
        if (!m_ok) return;
        amqp_channel_open(m_conn, 1);
        // Of the flags passive, durable, exclusive and auto_delete only the last is set, so the
        // queue goes away with its consumer.
        amqp_queue_declare(m_conn, 1, amqp_cstring_bytes(queue.c_str()), 0, 0, 0, 1, amqp_empty_table);
        // The 1 is no_ack: the broker forgets a request once it is delivered, so Loop sends no
        // acknowledgements.
        amqp_basic_consume(m_conn, 1, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0, 1, 0,
                           amqp_empty_table);
        m_ok = amqp_get_rpc_reply(m_conn).reply_type == AMQP_RESPONSE_NORMAL;
        // A connection must not be used by two threads at once. The constructor is done with it
        // here, and the destructor joins the thread before closing it.
        m_thread = std::thread([this] { Loop(); });
    }
    ~PongResponder() {
        // Loop sees the flag after at most one consume time-out, about 50 ms, or after the message
        // in hand.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        amqp_connection_close(m_conn, AMQP_REPLY_SUCCESS);
        amqp_destroy_connection(m_conn);
    }
    bool Ok() const { return m_ok; }
    uint64_t Answered() const { return m_answered.load(); }

private:
    void Loop() {
        while (!m_stop) {
            // Lets the library recycle the memory of frames already handled; without it the
            // connection's buffers would grow with each message.
            amqp_maybe_release_buffers(m_conn);
            amqp_envelope_t e;
            timeval timeout{0, 50000};
            // A time-out also ends up here. No envelope was filled in then, so there is nothing to
            // destroy.
            if (amqp_consume_message(m_conn, &e, &timeout, 0).reply_type != AMQP_RESPONSE_NORMAL) continue;
            amqp_basic_properties_t props{};
            props._flags = AMQP_BASIC_CORRELATION_ID_FLAG;
            // Borrowed from the envelope, not copied, as is reply_to below; the envelope may be
            // destroyed only after the publish.
            props.correlation_id = e.message.properties.correlation_id;
            // The empty exchange name is the default exchange, which routes by queue name, so
            // reply_to alone finds the requester. The status covers the sending only, not the
            // arrival.
            if (amqp_basic_publish(m_conn, 1, amqp_empty_bytes, e.message.properties.reply_to, 0, 0, &props,
                                   amqp_cstring_bytes("pong")) == AMQP_STATUS_OK)
                ++m_answered;
            amqp_destroy_envelope(&e);
        }
    }
    amqp_connection_state_t m_conn = nullptr;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_answered{0};
    std::thread m_thread;
};

TEST_F(AmqpHost, AServiceOfTheUsersAnswersAsTarget) {
    const std::string queue = Queue("target");
    // Created before the run because the default exchange drops messages for a queue that does not
    // exist yet.
    PongResponder pong(s_broker->Port(), queue);
    ASSERT_TRUE(pong.Ok());
    const std::string runJson = File("target");
    const HostRun run =
        RunHost({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "3", "--warmup", "0", "--no-progress",
                 "--amqp", s_broker->Url(), "--target", queue, "--json", runJson});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = ReadJson(runJson);
    const Json& amqp = summary.at("amqp");
    EXPECT_TRUE(amqp.value("target", false));
    EXPECT_GT(Count(summary, "answered"), 1000u);
    // The responder's thread is still running here, but the run has ended and sends no more
    // requests, so the atomic count can be compared.
    bridge_test::ExpectTargetAnsweredEveryRequest(summary, amqp, pong.Answered());
}

TEST_F(AmqpHost, ABrokerRestartMidRunIsCountedAndSurvived) {
    const std::string queue = Queue("restart");
    const std::string serveJson = File("serve"), runJson = File("run");
    // The serve lasts 20 seconds against the run's 14 and gets -1 for its reconnect limit, so that
    // it is still there after the outage.
    bridge_test::ServeProcess serve =
        ServeFor(s_broker->Url(), queue, 20, serveJson,
                 {"--amqp-max-reconnects", "-1", "--amqp-reconnect-wait-ms", "200"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const HostRun run =
        RunHost({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "14", "--warmup", "0", "--no-progress",
                 "--amqp", s_broker->Url(), "--amqp-queue", queue, "--amqp-reconnect-wait-ms", "200",
                 "--amqp-timeout-ms", "1000", "--json", runJson},
                90000, [] {
                    // The broker goes down after 3 seconds and is started again half a second
                    // later, leaving most of the 14 seconds for answers after the restart. A
                    // failed ASSERT_TRUE leaves only this lambda, not the test.
                    std::this_thread::sleep_for(std::chrono::seconds(3));
                    s_broker->Kill();
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    ASSERT_TRUE(s_broker->Start());
                });
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = ReadJson(runJson);
    const Json& amqp = summary.at("amqp");
    bridge_test::ExpectAnswersAfterTheRestart(amqp, 12);
    EXPECT_GE(Count(amqp, "reconnects"), 1u) << amqp.dump();
    ExpectEveryRequestSettled(amqp);
    // The message has to name the broker's address with the user and password replaced by ***.
    EXPECT_NE(run.err.find("AMQP: disconnected from amqp://***@127.0.0.1"), std::string::npos) << run.err;
    ASSERT_EQ(serve.Wait(), 0);
    const Json served = ReadJson(serveJson);
    // The restart cuts off the serve as well, so its own report must show a reconnect too.
    EXPECT_GE(Count(served, "reconnects"), 1u);
}

TEST_F(AmqpHost, AFullQueueRefusesAndTheRefusalsComeBackCounted) {
    const std::string queue = Queue("full");
    {
        // A queue of 100 that refuses further publishes.
        amqp_connection_state_t conn = amqp_new_connection();
        amqp_socket_t* socket = amqp_tcp_socket_new(conn);
        ASSERT_EQ(amqp_socket_open(socket, "127.0.0.1", s_broker->Port()), AMQP_STATUS_OK);
        ASSERT_EQ(amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type,
                  AMQP_RESPONSE_NORMAL);
        amqp_channel_open(conn, 1);
        // `kind` tells the library which union member to read, so each one must match the member
        // set beside it.
        amqp_table_entry_t entries[2];
        entries[0].key = amqp_cstring_bytes("x-max-length");
        entries[0].value.kind = AMQP_FIELD_KIND_I32;
        entries[0].value.value.i32 = 100;
        entries[1].key = amqp_cstring_bytes("x-overflow");
        entries[1].value.kind = AMQP_FIELD_KIND_UTF8;
        // By default a full queue drops its oldest message; this setting makes the broker turn
        // away the new one instead.
        entries[1].value.value.bytes = amqp_cstring_bytes("reject-publish");
        amqp_table_t args{2, entries};
        // RabbitMQ fixes a queue's arguments at its first declaration, so this comes before the
        // serve and the run. With auto_delete 0 the queue outlives this connection.
        amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue.c_str()), 0, 0, 0, 0, args);
        ASSERT_EQ(amqp_get_rpc_reply(conn).reply_type, AMQP_RESPONSE_NORMAL);
        amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
        amqp_destroy_connection(conn);
    }
    // A slow serve: one request at a time, 20 ms each, so the queue stays full.
    const std::string serveJson = File("serve"), runJson = File("full");
    bridge_test::ServeProcess serve = ServeFor(s_broker->Url(), queue, 8, serveJson,
                                               {"--amqp-prefetch", "1", "--answer", "processing_ms=20"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    // A refusal reaches the publisher only as a negative confirm, hence --amqp-confirm.
    const HostRun run = RunHost({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "3", "--warmup", "0",
                                 "--no-progress", "--amqp", s_broker->Url(), "--amqp-queue", queue,
                                 "--amqp-confirm", "--amqp-timeout-ms", "1000", "--json", runJson});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = ReadJson(runJson);
    const Json& amqp = summary.at("amqp");
    EXPECT_GT(Count(amqp, "refused_by_broker"), 0u) << amqp.dump();
    // The bar is low on purpose: behind 100 requests of 20 ms each, a new one waits about 2
    // seconds, longer than the 1000 ms given as time-out.
    EXPECT_GT(Count(amqp, "answered"), 1u);
    EXPECT_NE(run.out.find("refused by broker"), std::string::npos) << run.out;
    ExpectEveryRequestSettled(amqp);
    EXPECT_EQ(serve.Wait(), 0);
}

}  // namespace
