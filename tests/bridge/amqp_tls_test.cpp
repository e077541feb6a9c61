// plexa-host and serve over AMQP with TLS (amqps://) against a RabbitMQ node
// of the test's own, whose TLS listener asks every client for a certificate
// signed by the test's CA: counts that add up on both sides, and each
// connection that must not be made refused with the documented status and
// one line. The credentials come from a file; neither the password nor the
// client's key is shown anywhere.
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
constexpr char kPassword[] = "s3cret-amqp-tls";

class AmqpTls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!broker_test::RabbitmqServer::Installed() || !broker_test::TestCertificates::Installed()) return;
        s_files = new broker_test::PrivateFolder("amqp_tls");
        s_files->Write("credentials", std::string(kUser) + ":" + kPassword + "\n");
        s_files->Write("wrong-credentials", std::string(kUser) + ":not-" + kPassword + "\n");
        s_certificates = new broker_test::TestCertificates();
        s_made = s_certificates->Make();
        if (!s_made) return;
        s_broker = new broker_test::RabbitmqServer({kUser, kPassword, s_certificates->Listener(true)});
        s_started = s_broker->Start();
    }
    static void TearDownTestSuite() {
        delete s_broker;
        delete s_certificates;
        delete s_files;
        s_broker = nullptr;
        s_certificates = nullptr;
        s_files = nullptr;
    }
    void SetUp() override {
        if (!broker_test::RabbitmqServer::Installed()) GTEST_SKIP() << "rabbitmq-server is not installed";
        if (!broker_test::TestCertificates::Installed()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(s_made) << "openssl did not make the certificates: " << s_certificates->Log();
        ASSERT_TRUE(s_started) << "rabbitmq-server did not start with TLS; see " << s_broker->Folder();
    }
    static std::string Queue(const char* stem) {
        return std::string("plexa.tls.") + stem + "." + std::to_string(getpid());
    }
    static std::string File(const char* name) {
        return child_process::UniqueStem(testing::TempDir(), name) + ".json";
    }
    static std::string Credentials() { return s_files->Path() + "/credentials"; }
    // The client's certificate and key.
    static std::vector<std::string> ClientCertificate() {
        return {"--amqp-tls-cert", s_certificates->Pem("client"), "--amqp-tls-key",
                s_certificates->Key("client")};
    }
    static std::vector<std::string> Secrets() {
        return bridge_test::Secrets(kPassword, s_certificates->Key("client"));
    }

    static broker_test::PrivateFolder* s_files;
    static broker_test::TestCertificates* s_certificates;
    static broker_test::RabbitmqServer* s_broker;
    static bool s_made, s_started;
};

broker_test::PrivateFolder* AmqpTls::s_files = nullptr;
broker_test::TestCertificates* AmqpTls::s_certificates = nullptr;
broker_test::RabbitmqServer* AmqpTls::s_broker = nullptr;
bool AmqpTls::s_made = false;
bool AmqpTls::s_started = false;

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// serve trusts the CA through OpenSSL's default store (SSL_CERT_FILE, where
// a system's own CAs would be), plexa-host through --amqp-tls-ca; both show
// the client certificate the listener asks for.
TEST_F(AmqpTls, ServeAnswersTheModuleOverTlsAndBothSidesCountTheSame) {
    const std::string queue = Queue("serve");
    const std::string serveJson = File("serve"), runJson = File("run");
    ServeProcess serve(Joined({"--amqp", s_broker->TlsUrl(), "--amqp-credentials", Credentials(),
                               "--amqp-queue", queue, "--json", serveJson, "--name", "s1"},
                              ClientCertificate()),
                       {"SSL_CERT_FILE=" + s_certificates->Pem("ca")});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const HostRun run =
        RunHost(Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "2", "--warmup", "0",
                        "--no-progress", "--amqp", s_broker->TlsUrl(), "--amqp-credentials", Credentials(),
                        "--amqp-tls-ca", s_certificates->Pem("ca"), "--amqp-queue", queue, "--json", runJson},
                       ClientCertificate()));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(serve.Stop(), 0) << serve.Err();
    const Json summary = ReadJson(runJson), served = ReadJson(serveJson);
    ASSERT_TRUE(summary.is_object() && served.is_object());
    const Json& amqp = summary.at("amqp");
    EXPECT_EQ(summary.value("latency_kind", ""), "AMQP round trip");
    EXPECT_GT(Count(summary, "answered"), 0u);
    EXPECT_EQ(Count(amqp, "timed_out") + Count(amqp, "late") + Count(amqp, "malformed"), 0u) << amqp.dump();
    // The registration is a real answer of the bridge's and none of the summary's.
    EXPECT_EQ(Count(summary, "answered") + 1, Count(amqp, "answered"));
    EXPECT_EQ(Count(served, "served"), Count(amqp, "answered") + Count(amqp, "answered_at_stop"));
    EXPECT_EQ(Count(served, "registrations"), 1u);
    bridge_test::ExpectEveryRequestSettled(amqp);
    bridge_test::ExpectNoneShown({run.out, run.err, serve.Out(), serve.Err(), summary.dump(), served.dump()},
                                 Secrets());
}

TEST_F(AmqpTls, AConnectionThatMustNotBeMadeEndsWithOneLine) {
    const broker_test::TlsEndpoint elsewhere(*s_certificates, "elsewhere");
    ASSERT_TRUE(elsewhere.Ready()) << "openssl s_server did not start";
    const std::string port = std::to_string(s_broker->TlsPort());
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
         Joined({"amqps://127.0.0.1:" + port, "--amqp-tls-ca", otherCa}, ClientCertificate()), 5,
         "SSL peer cert verification failed"},
        {"serve, with that CA", true,
         Joined({"amqps://127.0.0.1:" + port, "--amqp-tls-ca", otherCa}, ClientCertificate()), 3,
         "SSL peer cert verification failed"},
        {"a certificate for another address", false,
         Joined({"amqps://127.0.0.1:" + std::to_string(elsewhere.Port()), "--amqp-tls-ca", ca},
                ClientCertificate()),
         5, "SSL peer cert verification failed"},
        {"a host name the broker's certificate does not hold", false,
         Joined({"amqps://localhost:" + port, "--amqp-tls-ca", ca}, ClientCertificate()), 5,
         "SSL hostname verification failed"},
        {"no client certificate",
         false,
         {"amqps://127.0.0.1:" + port, "--amqp-tls-ca", ca},
         5,
         "a SSL error occurred"},
        {"a key without its certificate",
         false,
         {"amqp://127.0.0.1:" + port, "--amqp-tls-key", s_certificates->Key("client")},
         5,
         "certificate and key must be given together"},
        {"a wrong password", false,
         Joined({"amqps://127.0.0.1:" + port, "--amqp-tls-ca", ca, "--amqp-credentials",
                 s_files->Path() + "/wrong-credentials"},
                ClientCertificate()),
         5, "cannot log in to amqps://127.0.0.1:" + port + ": the broker says 403 ACCESS_REFUSED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> link = Joined({"--amqp"}, c.link);
        if (std::find(link.begin(), link.end(), "--amqp-credentials") == link.end())
            link = Joined(link, {"--amqp-credentials", Credentials()});
        HostRun ended;
        if (c.serve) {
            ServeProcess serve(Joined(link, {"--amqp-queue", Queue("refused")}));
            EXPECT_FALSE(serve.Ready());
            ended = {serve.Wait(), serve.Out(), serve.Err()};
        } else {
            ended = RunHost(Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "2",
                                    "--no-progress", "--amqp-queue", Queue("refused")},
                                   link));
        }
        EXPECT_EQ(ended.status, c.status) << ended.err;
        bridge_test::ExpectOneErrorLine(ended.err, c.serve ? "[serve] " : "[plexa-host] error: ", c.reason);
        // (The wrong password holds the right one.)
        bridge_test::ExpectNoneShown({ended.out, ended.err}, Secrets());
    }
}

}  // namespace
