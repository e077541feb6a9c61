// plexa-host and serve over MQTT with TLS (mqtts://) against a Mosquitto
// broker of the test's own, whose listener asks every client for a
// certificate signed by the test's CA and for a password: counts that add up
// on both sides, and each connection that must not be made refused with the
// documented status and one line. The credentials come from a file; neither
// the password nor the client's key is shown anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/broker_fixtures.h"
#include "tests/bridge/broker_tls_fixture.h"
#include "tests/bridge/host_process.h"
#include "tests/bridge/shown_text.h"
#include "tests/bridge/test_certificates.h"

namespace {

using bridge_test::Count;
using bridge_test::HostRun;
using bridge_test::Joined;
using bridge_test::Json;
using bridge_test::ReadJson;
using bridge_test::RunHost;
using bridge_test::ServeProcess;

constexpr char kUser[] = "plexa";

class MqttTls : public bridge_test::BrokerTlsTest<MqttTls, broker_test::MosquittoServer> {
public:
    static constexpr const char* kKey = "mqtt";
    static constexpr const char* kPassword = "s3cret-mqtt-tls";
    static constexpr const char* kServerMissing = "mosquitto is not installed";
    static bool StartBroker() {
        s_broker = new broker_test::MosquittoServer(s_certificates->Listener(true));
        const broker_test::PrivateFolder& folder = s_broker->Folder();
        folder.Write("credentials", std::string(kUser) + ":" + kPassword + "\n");
        folder.Write("wrong-credentials", std::string(kUser) + ":not-" + kPassword + "\n");
        // A password file made by the broker's own tool, so that the
        // credentials are checked for real.
        child_process::Plan plan;
        plan.program = loopback_server::FindProgram("PLEXA_MOSQUITTO_PASSWD", "mosquitto_passwd",
                                                    {"/usr/bin/mosquitto_passwd"});
        plan.args = {"-c", "-b", folder.Path() + "/passwords", kUser, kPassword};
        child_process::Child tool(plan);
        return tool.WaitFor(std::chrono::seconds(10)) && tool.ExitStatus() == 0 &&
               s_broker->Start("password_file " + folder.Path() + "/passwords\nallow_anonymous false\n");
    }
    static std::string NotStarted() {
        return "mosquitto (or mosquitto_passwd) did not start with TLS; see " + s_broker->Folder().Path();
    }

protected:
    static std::string Topic(const char* stem) {
        return std::string("plexa/tls/") + stem + "/" + std::to_string(getpid());
    }
    static std::string Credentials(const char* name = "credentials") {
        return s_broker->Folder().Path() + "/" + name;
    }
};

// serve trusts the CA through OpenSSL's default store (SSL_CERT_FILE, where
// a system's own CAs would be), plexa-host through --mqtt-tls-ca; both show
// the client certificate the listener asks for. QoS 1: every request and
// reply acknowledged over TLS.
TEST_F(MqttTls, ServeAnswersTheModuleOverTlsAndBothSidesCountTheSame) {
    const std::string topic = Topic("serve");
    const std::string serveJson = File("serve"), runJson = File("run");
    ServeProcess serve(Joined({"--mqtt", s_broker->Url(), "--mqtt-credentials", Credentials(), "--mqtt-topic",
                               topic, "--mqtt-qos", "1", "--json", serveJson, "--name", "s1"},
                              ClientCertificate()),
                       {"SSL_CERT_FILE=" + s_certificates->Pem("ca")});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const HostRun run = RunHost(
        Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "2", "--warmup", "0", "--no-progress",
                "--mqtt", s_broker->Url(), "--mqtt-credentials", Credentials(), "--mqtt-tls-ca",
                s_certificates->Pem("ca"), "--mqtt-topic", topic, "--mqtt-qos", "1", "--json", runJson},
               ClientCertificate()));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(serve.Stop(), 0) << serve.Err();
    const Json summary = ReadJson(runJson), served = ReadJson(serveJson);
    ASSERT_TRUE(summary.is_object() && served.is_object());
    const Json& mqtt = summary.at("mqtt");
    EXPECT_EQ(summary.value("latency_kind", ""), "MQTT round trip");
    EXPECT_GT(Count(summary, "answered"), 0u);
    bridge_test::ExpectServeAndRunCountTheSame(summary, mqtt, served);
    EXPECT_EQ(Count(mqtt, "refused_by_broker"), 0u) << mqtt.dump();
    EXPECT_EQ(Count(served, "registrations"), 1u);
    bridge_test::ExpectEveryRequestSettled(mqtt);
    bridge_test::ExpectNoneShown({run.out, run.err, serve.Out(), serve.Err(), summary.dump(), served.dump()},
                                 Secrets());
}

TEST_F(MqttTls, AConnectionThatMustNotBeMadeEndsWithOneLine) {
    bridge_test::TlsBroker broker = RefusalSide();
    broker.tlsPort = s_broker->Port();
    broker.credentials = Credentials();
    broker.wrongCredentials = Credentials("wrong-credentials");
    broker.destination = {"--mqtt-topic", Topic("refused")};
    bridge_test::TlsRefusalReasons reasons;
    reasons.otherCa = "TLS error occurred (the broker's certificate: ";
    reasons.otherAddress = "(host name verification failed)";
    reasons.otherHostName = "(host name verification failed)";
    reasons.noClientCertificate = "certificate required";
    reasons.wrongPassword = "the broker refused: Not authorized";
    bridge_test::ExpectEachTlsRefusalEndsWithOneLine(*s_certificates, broker, reasons);
}

}  // namespace
