// plexa-host and serve over AMQP with TLS (amqps://) against a RabbitMQ node
// of the test's own, whose TLS listener asks every client for a certificate
// signed by the test's CA: counts that add up on both sides, and each
// connection that must not be made refused with the documented status and
// one line. The credentials come from a file; neither the password nor the
// client's key is shown anywhere.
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

class AmqpTls : public bridge_test::BrokerTlsTest<AmqpTls, broker_test::RabbitmqServer> {
public:
    static constexpr const char* kKey = "amqp";
    static constexpr const char* kPassword = "s3cret-amqp-tls";
    static constexpr const char* kServerMissing = "rabbitmq-server is not installed";
    static bool StartBroker() {
        s_files = new broker_test::PrivateFolder("amqp_tls");
        s_files->Write("credentials", std::string(kUser) + ":" + kPassword + "\n");
        s_files->Write("wrong-credentials", std::string(kUser) + ":not-" + kPassword + "\n");
        s_broker = new broker_test::RabbitmqServer({kUser, kPassword, s_certificates->Listener(true)});
        return s_broker->Start();
    }
    static std::string NotStarted() {
        return "rabbitmq-server did not start with TLS; see " + s_broker->Folder();
    }

protected:
    static void TearDownTestSuite() {
        BrokerTlsTest::TearDownTestSuite();
        delete s_files;
        s_files = nullptr;
    }
    static std::string Queue(const char* stem) {
        return std::string("plexa.tls.") + stem + "." + std::to_string(getpid());
    }
    static std::string Credentials() { return s_files->Path() + "/credentials"; }

    static broker_test::PrivateFolder* s_files;
};

broker_test::PrivateFolder* AmqpTls::s_files = nullptr;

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
    bridge_test::ExpectServeAndRunCountTheSame(summary, amqp, served);
    EXPECT_EQ(Count(served, "registrations"), 1u);
    bridge_test::ExpectEveryRequestSettled(amqp);
    bridge_test::ExpectNoneShown({run.out, run.err, serve.Out(), serve.Err(), summary.dump(), served.dump()},
                                 Secrets());
}

TEST_F(AmqpTls, AConnectionThatMustNotBeMadeEndsWithOneLine) {
    bridge_test::TlsBroker broker = RefusalSide();
    broker.tlsPort = s_broker->TlsPort();
    broker.credentials = Credentials();
    broker.wrongCredentials = s_files->Path() + "/wrong-credentials";
    broker.destination = {"--amqp-queue", Queue("refused")};
    bridge_test::TlsRefusalReasons reasons;
    reasons.otherCa = "SSL peer cert verification failed";
    reasons.otherAddress = "SSL peer cert verification failed";
    reasons.otherHostName = "SSL hostname verification failed";
    reasons.noClientCertificate = "a SSL error occurred";
    reasons.wrongPassword = "cannot log in to amqps://127.0.0.1:" + std::to_string(broker.tlsPort) +
                            ": the broker says 403 ACCESS_REFUSED";
    bridge_test::ExpectEachTlsRefusalEndsWithOneLine(*s_certificates, broker, reasons);
}

}  // namespace
