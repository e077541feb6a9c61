// plexa-host over MQTT 5 against a Mosquitto broker of the test's own, which
// asks for a password: serve --mqtt answering the real module's requests
// (asynchronous at QoS 0, synchronous at QoS 1) with counts that add up on
// both sides, a responder of the test's own answering as a target, the
// broker stopped and started again mid-run, and an agent whose runs go over
// MQTT.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/bridge/broker_fixtures.h"
#include "tests/bridge/host_process.h"
#include "tests/nats/nats_server_fixture.h"

namespace {

using bridge_test::Count;
using bridge_test::ExpectEveryRequestSettled;
using bridge_test::HostRun;
using bridge_test::Joined;
using bridge_test::Json;
using bridge_test::ReadJson;
using bridge_test::RunHost;
using bridge_test::ServeProcess;

constexpr char kUser[] = "plexa";
constexpr char kPassword[] = "s3cret-mqtt";

// One broker serves the whole suite, so its state is static. Tests stay apart through their own
// topics and file names. A test that stops the broker has to start it again, since later tests use
// the same one.
class MqttHost : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving here keeps s_broker null. SetUp then skips every test before one can use the
        // pointer, and the delete in TearDownTestSuite does nothing.
        if (!broker_test::MosquittoServer::Installed()) return;
        s_broker = new broker_test::MosquittoServer();
        // A password file made by the broker's own tool, so that the
        // credentials are checked for real.
        const std::string passwords = s_broker->Folder().Path() + "/passwords";
        child_process::Plan plan;
        plan.program = loopback_server::FindProgram("PLEXA_MOSQUITTO_PASSWD", "mosquitto_passwd",
                                                    {"/usr/bin/mosquitto_passwd"});
        // -c creates the file and -b takes the password from the arguments, so the tool never
        // waits at a prompt.
        plan.args = {"-c", "-b", passwords, kUser, kPassword};
        child_process::Child tool(plan);
        // Kept for the suite because a restart must pass the same text to Start again.
        s_config = "password_file " + passwords + "\nallow_anonymous false\n";
        // The order matters: the broker starts only once the tool has ended with status 0 and its
        // password file exists. A failure is only recorded here, and SetUp reports it for each
        // test.
        s_started =
            tool.WaitFor(std::chrono::seconds(10)) && tool.ExitStatus() == 0 && s_broker->Start(s_config);
        s_credentials = s_broker->Folder().Path() + "/credentials";
        s_broker->Folder().Write("credentials", std::string(kUser) + ":" + kPassword + "\n");
    }
    static void TearDownTestSuite() {
        delete s_broker;
        s_broker = nullptr;
    }
    // The installation check comes first because s_started is also false when the broker is
    // missing. A missing broker skips the test, while an installed one that did not start fails
    // it.
    void SetUp() override {
        if (!broker_test::MosquittoServer::Installed()) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(s_started) << "mosquitto (or mosquitto_passwd) did not start";
    }
    // The process id keeps parallel runs of this binary apart. Within one process only the stem
    // does, so each serve or responder needs its own: Topic("0") in process 4711 gives
    // plexa/test/0/4711.
    static std::string Topic(const char* stem) {
        return std::string("plexa/test/") + stem + "/" + std::to_string(getpid());
    }
    static std::string File(const char* name) {
        return child_process::UniqueStem(testing::TempDir(), name) + ".json";
    }
    // The URL with the credentials, for the environment only.
    static std::string SecretUrl() {
        // The user and password go in unescaped, so neither may hold a character with a meaning in
        // a URL, such as ':', '/' or '@'.
        return "mqtt://" + std::string(kUser) + ":" + kPassword +
               "@127.0.0.1:" + std::to_string(s_broker->Port());
    }
    // A serve of ours, its URL (and credentials) from the environment.
    static ServeProcess StartServe(const std::string& topic, const std::string& json, const char* qos,
                                   std::vector<std::string> extra = {}) {
        // --mqtt has no value here, which leaves PLEXA_MQTT_URL to supply the address. Bridge()
        // below gives the option its value instead.
        std::vector<std::string> args = {"--mqtt", "--mqtt-topic", topic,    "--mqtt-qos", qos,
                                         "--json", json,           "--name", "s1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return ServeProcess(args, {"PLEXA_MQTT_URL=" + SecretUrl()});
    }
    // plexa-host's options for the broker: the URL without them, the credentials from a file.
    static std::vector<std::string> Bridge(const char* qos) {
        return {"--mqtt", s_broker->Url(), "--mqtt-credentials", s_credentials, "--mqtt-qos", qos};
    }

    static broker_test::MosquittoServer* s_broker;
    static bool s_started;
    static std::string s_config, s_credentials;
};

broker_test::MosquittoServer* MqttHost::s_broker = nullptr;
bool MqttHost::s_started = false;
std::string MqttHost::s_config, MqttHost::s_credentials;

// The example chain with a <bridge> element of its own.
std::string ChainWithBridge(const std::string& example, const std::string& bridge) {
    // Returns the path of a changed copy in the temporary folder and leaves the example as it is.
    // The result is an empty path if the text has no closing chain tag.
    std::string text = child_process::ReadFile(std::string(PLEXA_SOURCE_DIR "/examples/") + example);
    // Searching from the end finds the last closing tag, so the new element becomes the last child
    // of the chain.
    const size_t end = text.rfind("</chain>");
    if (end == std::string::npos) return {};
    text.insert(end, bridge + "\n");
    const std::string path = child_process::UniqueStem(testing::TempDir(), "mqtt_chain") + ".xml";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a process is given the path.
    std::ofstream(path) << text;
    return path;
}

TEST_F(MqttHost, ServeAnswersTheModuleAndBothSidesCountTheSame) {
    struct Case {
        const char* chain;
        const char* qos;
        // The broker from a <bridge> element whose topic and QoS the command line overrides.
        bool bridgeInChain;
        // A target rate: the latency then runs from each request's intended start.
        const char* rate;
    };
    // The first case takes the broker from the chain and sets no rate; the second takes it from
    // the command line and sets one. The QoS is also the topic's stem, so the two cases never
    // share a topic.
    for (const Case c : {Case{"async.xml", "0", true, nullptr}, Case{"sync.xml", "1", false, "2000"}}) {
        SCOPED_TRACE(std::string(c.chain) + " at QoS " + c.qos);
        const std::string topic = Topic(c.qos);
        const std::string serveJson = File("serve"), runJson = File("run");
        ServeProcess serve = StartServe(topic, serveJson, c.qos);
        // The run must not begin until serve is ready to answer, or its first requests could find
        // nobody listening.
        ASSERT_TRUE(serve.Ready()) << serve.Err();
        std::vector<std::string> args = {std::string(PLEXA_SOURCE_DIR "/examples/") + c.chain,
                                         "--duration",
                                         "2",
                                         "--warmup",
                                         "0",
                                         "--no-progress",
                                         "--mqtt-topic",
                                         topic,
                                         "--json",
                                         runJson};
        if (c.bridgeInChain) {
            // The element's topic has no serve behind it. If the command line did not win, the
            // requests would go there unanswered and the counts below would fail.
            args[0] =
                ChainWithBridge(c.chain, "<bridge mqtt=\"" + s_broker->Url() +
                                             "\" topic=\"plexa/not/this\" qos=\"1\" timeout_ms=\"4000\"/>");
            // No --mqtt is passed here, so the address can come only from the element. That URL
            // holds no credentials, hence the file.
            args = Joined(args, {"--mqtt-credentials", s_credentials, "--mqtt-qos", c.qos});
        } else {
            args = Joined(args, Bridge(c.qos));
        }
        if (c.rate != nullptr) args = Joined(args, {"--rate", c.rate, "--max-errors", "0"});
        const HostRun run = RunHost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Serve is stopped before either summary is read, so both sides' counts are final when
        // they are compared.
        ASSERT_EQ(serve.Stop(), 0) << serve.Err();
        const Json summary = ReadJson(runJson), served = ReadJson(serveJson);
        ASSERT_TRUE(summary.is_object() && served.is_object());
        const Json& mqtt = summary.at("mqtt");
        EXPECT_EQ(summary.value("latency_kind", ""),
                  c.rate == nullptr ? "MQTT round trip" : "MQTT round trip from the intended start");
        if (c.rate != nullptr) {
            // Whether the rate was held depends on the machine's load: only its bookkeeping is checked.
            EXPECT_EQ(summary.at("rate").value("target_per_s", 0.0), 2000.0);
            EXPECT_EQ(Count(summary.at("rate"), "senders"), 4u);
            // With a rate there are two measurements per answer, one from the actual send and one
            // from the intended start. Equal sample counts show that neither missed an answer.
            EXPECT_EQ(Count(summary.at("service_time_ns"), "samples"),
                      Count(summary.at("latency_ns"), "samples"));
        }
        // A low bar for two seconds of traffic, there so that the equalities below cannot pass on
        // zeros.
        EXPECT_GT(Count(summary, "answered"), 100u);
        bridge_test::ExpectServeAndRunCountTheSame(summary, mqtt, served);
        // Serve's total includes registrations, which the per-sender counts leave out. Senders
        // with 300 and 200 requests and one registration must give 501 served.
        uint64_t perSender = 0;
        for (const auto& [sender, n] : served.at("per_sender").items()) perSender += n.get<uint64_t>();
        EXPECT_EQ(perSender + Count(served, "registrations"), Count(served, "served"));
        EXPECT_EQ(Count(served, "registrations"), 1u);
        EXPECT_EQ(served.value("transport", ""), "mqtt");
        ExpectEveryRequestSettled(mqtt);
        // An assertion rather than an expectation, because the lines below index the first host.
        ASSERT_EQ(mqtt.at("hosts").size(), 1u);
        EXPECT_EQ(mqtt.at("hosts")[0].value("name", ""), "s1");
        // With a single host, its share must be the whole count.
        EXPECT_EQ(Count(mqtt.at("hosts")[0], "answered"), Count(mqtt, "answered"));
        for (const std::string& text :
             {run.out, run.err, serve.Out(), serve.Err(), summary.dump(), served.dump()})
            EXPECT_EQ(text.find(kPassword), std::string::npos) << "credentials shown: " << text;
    }
}

// The request/response convention's smallest responder: "pong" on the
// response topic with the correlation data, counting what it answered.
class PongResponder {
public:
    // Connects, subscribes and waits for the broker's acknowledgement, leaving the outcome in
    // Ok(). The callbacks are set before the network thread starts, so none can be missed.
    PongResponder(int port, const std::string& topic) {
        mosquitto_lib_init();
        // A null id makes the library generate one, which it allows only with a clean session. The
        // last argument comes back to each callback as self.
        m_client = mosquitto_new(nullptr, true, this);
        // Must be set before connecting: response topic and correlation data are properties that
        // exist only in MQTT 5.
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_username_pw_set(m_client, kUser, kPassword);
        mosquitto_subscribe_v5_callback_set(
            m_client, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
                static_cast<PongResponder*>(self)->m_subscribed = true;
            });
        mosquitto_message_v5_callback_set(m_client, &PongResponder::Answer);
        // Each step runs only if the one before succeeded. The wait matters because a QoS 0
        // request published before the subscription is in place would be lost.
        m_ok = mosquitto_connect_bind_v5(m_client, "127.0.0.1", port, 30, nullptr, nullptr) ==
                   MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS &&
               mosquitto_subscribe_v5(m_client, nullptr, topic.c_str(), 0, 0, nullptr) == MOSQ_ERR_SUCCESS &&
               loopback_server::WaitUntil([this] { return m_subscribed.load(); }, 10000);
    }
    ~PongResponder() {
        // The order is fixed: the disconnect lets the network thread finish, the unforced stop
        // joins it, and only then may the client be freed. Without the disconnect the join could
        // wait forever.
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    bool Ok() const { return m_ok; }
    uint64_t Answered() const { return m_answered.load(); }

private:
    // Runs on the library's network thread, while the test's thread reads the counter.
    static void Answer(mosquitto* client, void* self, const mosquitto_message*,
                       const mosquitto_property* props) {
        char* topic = nullptr;
        void* correlation = nullptr;
        uint16_t length = 0;
        // Without a response topic there is nowhere to answer, so the request is neither answered
        // nor counted. Nothing has been allocated yet, so this return leaks nothing.
        if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &topic, false) == nullptr) return;
        mosquitto_property* out = nullptr;
        // The bytes go back unchanged, since the requester matches replies by them. A request
        // without them gets a reply without them.
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false))
            mosquitto_property_add_binary(&out, MQTT_PROP_CORRELATION_DATA, correlation, length);
        // The length 4 leaves out the terminating zero. Only a reply the library accepted is
        // counted.
        if (mosquitto_publish_v5(client, nullptr, topic, 4, "pong", 0, false, out) == MOSQ_ERR_SUCCESS)
            ++static_cast<PongResponder*>(self)->m_answered;
        // The property list stays ours after the publish, and the two values read above are copies
        // the caller must free.
        mosquitto_property_free_all(&out);
        std::free(topic);
        std::free(correlation);
    }
    mosquitto* m_client = nullptr;
    bool m_ok = false;
    // Set on the network thread and polled by the constructor, hence atomic.
    std::atomic<bool> m_subscribed{false};
    std::atomic<uint64_t> m_answered{0};
};

TEST_F(MqttHost, AServiceOfTheUsersAnswersAsTarget) {
    const std::string topic = Topic("target");
    // Declared before the run so that it outlives it; no serve takes part in this test.
    PongResponder pong(s_broker->Port(), topic);
    ASSERT_TRUE(pong.Ok());
    const std::string runJson = File("target");
    const HostRun run = RunHost(Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "2", "--warmup",
                                        "0", "--no-progress", "--target", topic, "--json", runJson},
                                       Bridge("0")));
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = ReadJson(runJson);
    const Json& mqtt = summary.at("mqtt");
    // The default is false, so a summary without the field fails too.
    EXPECT_TRUE(mqtt.value("target", false));
    EXPECT_GT(Count(summary, "answered"), 100u);
    EXPECT_LE(Count(summary.at("latency_ns"), "p50"), Count(summary.at("latency_ns"), "max"));
    bridge_test::ExpectTargetAnsweredEveryRequest(summary, mqtt, pong.Answered());
}

TEST_F(MqttHost, ABrokerRestartMidRunIsCountedAndSurvived) {
    const std::string topic = Topic("restart");
    const std::string serveJson = File("serve"), runJson = File("run");
    // Serve retries every 200 ms, well within the 500 ms the broker is down, so it has to cope
    // with attempts that fail as well as with the lost link.
    ServeProcess serve =
        StartServe(topic, serveJson, "1", {"--mqtt-max-reconnects", "-1", "--mqtt-reconnect-wait-ms", "200"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    // The broker goes down about 2 s into a 7 s run and returns about 0.5 s later, leaving over 4
    // s for reconnecting and new answers. The 1000 ms timeout lets requests lost in the gap expire
    // well before the end.
    const HostRun run =
        RunHost(Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "7", "--warmup", "0",
                        "--no-progress", "--mqtt-topic", topic, "--mqtt-reconnect-wait-ms", "200",
                        "--mqtt-timeout-ms", "1000", "--json", runJson},
                       Bridge("1")),
                60000, [] {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    s_broker->Stop();
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    // Both processes keep the URL they were given, so they recover only if the
                    // broker returns on the same port. A failed assertion leaves just this lambda;
                    // the test itself goes on.
                    ASSERT_TRUE(s_broker->Start(s_config));
                });
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = ReadJson(runJson);
    const Json& mqtt = summary.at("mqtt");
    bridge_test::ExpectAnswersAfterTheRestart(mqtt, 6);
    // A link that was lost and never came back would leave the reconnects one short.
    EXPECT_EQ(Count(mqtt, "reconnects"), Count(mqtt, "disconnects")) << mqtt.dump();
    ExpectEveryRequestSettled(mqtt);
    // The address follows the scheme directly, so this also checks that the line shows no user or
    // password before the host.
    EXPECT_NE(run.err.find("MQTT: disconnected from mqtt://127.0.0.1"), std::string::npos) << run.err;
    ASSERT_EQ(serve.Stop(), 0) << serve.Err();
    const Json served = ReadJson(serveJson);
    // Keeps the equality below from passing as 0 == 0 if serve never noticed the outage.
    EXPECT_GE(Count(served, "reconnects"), 1u);
    EXPECT_EQ(Count(served, "reconnects"), Count(served, "disconnects"));
}

}  // namespace

namespace {

// An agent whose runs go over MQTT while its conductor's control link stays
// on NATS: the merged summary names the transport and adds up to what serve
// answered.
TEST_F(MqttHost, AnAgentsRunsGoOverMqttWhileConductedOverNats) {
    nats_test::NatsServer nats;
    NATS_TEST_REQUIRE_SERVER(nats);
    const std::string topic = Topic("agent");
    const std::string serveJson = File("serve"), runJson = File("conducted");
    ServeProcess serve = StartServe(topic, serveJson, "0");
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    child_process::Plan plan;
    plan.program = PLEXA_HOST_BIN;
    const std::string stem = child_process::UniqueStem(testing::TempDir(), "mqtt_agent");
    // The agent keeps its results in the test's own folder, not where the test runs.
    plan.args = {"agent", "--nats",       nats.Url(), "--name",    "gen1",           "--wait",
                 "60",    "--mqtt-topic", topic,      "--results", stem + ".results"};
    // Only the agent gets the MQTT options; the conductor below is given nothing but the NATS
    // address.
    plan.args = Joined(plan.args, Bridge("0"));
    plan.outPath = stem + ".out";
    plan.errPath = stem + ".err";
    // Started as a child of its own rather than through RunHost, because it has to run alongside
    // the conductor.
    child_process::Child agent(plan);
    // The conductor is started only once the agent's log says it is waiting, so the one agent it
    // asks for is already there.
    ASSERT_TRUE(loopback_server::WaitUntil([&] {
        return agent.Err().find("waiting for a test") != std::string::npos;
    })) << agent.Err();
    const HostRun conduct =
        RunHost({"conduct", PLEXA_SOURCE_DIR "/examples/async.xml", "--nats", nats.Url(), "--agents", "1",
                 "--duration", "2", "--warmup", "0", "--start-delay", "0.5", "--json", runJson});
    ASSERT_EQ(conduct.status, 0) << conduct.out << conduct.err;
    // Nothing stops the agent from here: it must end by itself after the conducted test.
    ASSERT_TRUE(agent.WaitFor(std::chrono::seconds(30)));
    EXPECT_EQ(agent.ExitStatus(), 0) << agent.Err();
    ASSERT_EQ(serve.Stop(), 0) << serve.Err();
    const Json merged = ReadJson(runJson), served = ReadJson(serveJson);
    ASSERT_TRUE(merged.is_object() && served.is_object());
    EXPECT_EQ(merged.value("latency_kind", ""), "MQTT round trip");
    // Checked first because at() throws on a missing key, which would hide the summary printed
    // here.
    ASSERT_TRUE(merged.contains("mqtt")) << merged.dump();
    const Json& mqtt = merged.at("mqtt");
    EXPECT_GT(Count(merged, "answered"), 100u);
    // The link's count is one above the run's, in line with the single registration that serve
    // also answers: 500 answered requests make 501 here.
    EXPECT_EQ(Count(merged, "answered") + 1, Count(mqtt, "answered"));
    // Replies that arrived while the run was stopping are counted apart, yet serve did send them:
    // 501 answered and 3 at the stop must make 504 served.
    EXPECT_EQ(Count(served, "served"), Count(mqtt, "answered") + Count(mqtt, "answered_at_stop"));
    // The conductor's lines show the serve as a single run does.
    EXPECT_NE(conduct.out.find("serve s1"), std::string::npos) << conduct.out;
    EXPECT_EQ(agent.Err().find(kPassword), std::string::npos) << agent.Err();
}

}  // namespace
