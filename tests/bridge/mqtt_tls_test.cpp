// plexa-host and serve over MQTT with TLS (mqtts://) against a Mosquitto
// broker of the test's own, whose listener asks every client for a
// certificate signed by the test's CA and for a password: counts that add up
// on both sides, and each connection that must not be made refused with the
// documented status and one line. The credentials come from a file; neither
// the password nor the client's key is shown anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bridge/broker_fixtures.h"
#include "tests/bridge/host_process.h"
#include "tests/bridge/shown_text.h"
#include "tests/bridge/test_certificates.h"

namespace {

using bridge_test::Count;
using bridge_test::HostRun;
using bridge_test::Json;
using bridge_test::ReadJson;
using bridge_test::RunHost;
using bridge_test::ServeProcess;

constexpr char kUser[] = "plexa";
constexpr char kPassword[] = "s3cret-mqtt-tls";

class MqttTls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!broker_test::MosquittoServer::Installed() || !broker_test::TestCertificates::Installed()) return;
        s_certificates = new broker_test::TestCertificates();
        s_made = s_certificates->Make();
        if (!s_made) return;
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
        s_started = tool.WaitFor(std::chrono::seconds(10)) && tool.ExitStatus() == 0 &&
                    s_broker->Start("password_file " + folder.Path() + "/passwords\nallow_anonymous false\n");
    }
    static void TearDownTestSuite() {
        delete s_broker;
        delete s_certificates;
        s_broker = nullptr;
        s_certificates = nullptr;
    }
    void SetUp() override {
        if (!broker_test::MosquittoServer::Installed()) GTEST_SKIP() << "mosquitto is not installed";
        if (!broker_test::TestCertificates::Installed()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(s_made) << "openssl did not make the certificates: " << s_certificates->Log();
        ASSERT_TRUE(s_started) << "mosquitto (or mosquitto_passwd) did not start with TLS; see "
                               << s_broker->Folder().Path();
    }
    static std::string Topic(const char* stem) {
        return std::string("plexa/tls/") + stem + "/" + std::to_string(getpid());
    }
    static std::string File(const char* name) {
        return child_process::UniqueStem(testing::TempDir(), name) + ".json";
    }
    static std::string Credentials(const char* name = "credentials") {
        return s_broker->Folder().Path() + "/" + name;
    }
    // The client's certificate and key.
    static std::vector<std::string> ClientCertificate() {
        return {"--mqtt-tls-cert", s_certificates->Pem("client"), "--mqtt-tls-key",
                s_certificates->Key("client")};
    }
    static std::vector<std::string> Secrets() {
        return bridge_test::Secrets(kPassword, s_certificates->Key("client"));
    }

    static broker_test::TestCertificates* s_certificates;
    static broker_test::MosquittoServer* s_broker;
    static bool s_made, s_started;
};

broker_test::TestCertificates* MqttTls::s_certificates = nullptr;
broker_test::MosquittoServer* MqttTls::s_broker = nullptr;
bool MqttTls::s_made = false;
bool MqttTls::s_started = false;

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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
    EXPECT_EQ(Count(mqtt, "timed_out") + Count(mqtt, "late") + Count(mqtt, "malformed") +
                  Count(mqtt, "refused_by_broker"),
              0u)
        << mqtt.dump();
    // The registration is a real answer of the bridge's and none of the summary's.
    EXPECT_EQ(Count(summary, "answered") + 1, Count(mqtt, "answered"));
    EXPECT_EQ(Count(served, "served"), Count(mqtt, "answered") + Count(mqtt, "answered_at_stop"));
    EXPECT_EQ(Count(served, "registrations"), 1u);
    bridge_test::ExpectEveryRequestSettled(mqtt);
    bridge_test::ExpectNoneShown({run.out, run.err, serve.Out(), serve.Err(), summary.dump(), served.dump()},
                                 Secrets());
}

TEST_F(MqttTls, AConnectionThatMustNotBeMadeEndsWithOneLine) {
    const broker_test::TlsEndpoint elsewhere(*s_certificates, "elsewhere");
    ASSERT_TRUE(elsewhere.Ready()) << "openssl s_server did not start";
    const std::string port = std::to_string(s_broker->Port());
    const std::string ca = s_certificates->Pem("ca"), otherCa = s_certificates->Pem("other-ca");
    struct Case {
        const char* what;
        bool serve;  // serve's start rather than a run's
        std::vector<std::string> link;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"a CA that did not sign the broker's certificate", false,
         Joined({"mqtts://127.0.0.1:" + port, "--mqtt-tls-ca", otherCa}, ClientCertificate()), 5,
         "TLS error occurred (the broker's certificate: "},
        {"serve, with that CA", true,
         Joined({"mqtts://127.0.0.1:" + port, "--mqtt-tls-ca", otherCa}, ClientCertificate()), 3,
         "TLS error occurred (the broker's certificate: "},
        {"a certificate for another address", false,
         Joined({"mqtts://127.0.0.1:" + std::to_string(elsewhere.Port()), "--mqtt-tls-ca", ca},
                ClientCertificate()),
         5, "(host name verification failed)"},
        {"a host name the broker's certificate does not hold", false,
         Joined({"mqtts://localhost:" + port, "--mqtt-tls-ca", ca}, ClientCertificate()), 5,
         "(host name verification failed)"},
        {"no client certificate",
         false,
         {"mqtts://127.0.0.1:" + port, "--mqtt-tls-ca", ca},
         5,
         "certificate required"},
        {"a key without its certificate",
         false,
         {"mqtt://127.0.0.1:" + port, "--mqtt-tls-key", s_certificates->Key("client")},
         5,
         "certificate and key must be given together"},
        {"a wrong password", false,
         Joined({"mqtts://127.0.0.1:" + port, "--mqtt-tls-ca", ca, "--mqtt-credentials",
                 Credentials("wrong-credentials")},
                ClientCertificate()),
         5, "the broker refused: Not authorized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> link = Joined({"--mqtt"}, c.link);
        if (std::find(link.begin(), link.end(), "--mqtt-credentials") == link.end())
            link = Joined(link, {"--mqtt-credentials", Credentials()});
        HostRun ended;
        if (c.serve) {
            ServeProcess serve(Joined(link, {"--mqtt-topic", Topic("refused")}));
            EXPECT_FALSE(serve.Ready());
            ended = {serve.Wait(), serve.Out(), serve.Err()};
        } else {
            ended = RunHost(Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "2",
                                    "--no-progress", "--mqtt-topic", Topic("refused")},
                                   link));
        }
        bridge_test::ExpectOneErrorLine(ended.err, c.serve ? "[serve] " : "[plexa-host] error: ", c.reason);
        // (The wrong password holds the right one.)
        bridge_test::ExpectNoneShown({ended.out, ended.err}, Secrets());
    }
}

}  // namespace
