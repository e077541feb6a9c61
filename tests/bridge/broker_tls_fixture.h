// The fixture of a broker's TLS tests: the test's own certificates and a
// broker of type Server whose TLS listener asks every client for one,
// started once for the suite, and what the tests pass to plexa-host and
// serve. `Derived` gives kKey ("amqp": --amqp-tls-cert, ...), kPassword,
// kServerMissing (the skip's reason), StartBroker() (makes s_broker and
// starts it, once the certificates are made) and NotStarted() (the failure's
// text). POSIX only, header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/shown_text.h"
#include "tests/bridge/test_certificates.h"
#include "tests/bridge/tls_refusals.h"
#include "tests/support/child_process.h"

namespace bridge_test {

template <typename Derived, typename Server>
class BrokerTlsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Server::Installed() || !broker_test::TestCertificates::Installed()) return;
        s_certificates = new broker_test::TestCertificates();
        s_made = s_certificates->Make();
        if (!s_made) return;
        s_started = Derived::StartBroker();
    }
    static void TearDownTestSuite() {
        delete s_broker;
        delete s_certificates;
        s_broker = nullptr;
        s_certificates = nullptr;
    }
    void SetUp() override {
        if (!Server::Installed()) GTEST_SKIP() << Derived::kServerMissing;
        if (!broker_test::TestCertificates::Installed()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(s_made) << "openssl did not make the certificates: " << s_certificates->Log();
        ASSERT_TRUE(s_started) << Derived::NotStarted();
    }
    static std::string File(const char* name) {
        return child_process::UniqueStem(testing::TempDir(), name) + ".json";
    }
    // The client's certificate and key.
    static std::vector<std::string> ClientCertificate() {
        const std::string option = std::string("--") + Derived::kKey;
        return {option + "-tls-cert", s_certificates->Pem("client"), option + "-tls-key",
                s_certificates->Key("client")};
    }
    static std::vector<std::string> Secrets() {
        return bridge_test::Secrets(Derived::kPassword, s_certificates->Key("client"));
    }
    // The refusal cases' side of this broker, but for its port, files and
    // destination.
    static TlsBroker RefusalSide() {
        TlsBroker broker;
        broker.key = Derived::kKey;
        broker.clientCertificate = ClientCertificate();
        broker.secrets = Secrets();
        return broker;
    }

    static broker_test::TestCertificates* s_certificates;
    static Server* s_broker;
    static bool s_made, s_started;
};

template <typename Derived, typename Server>
broker_test::TestCertificates* BrokerTlsTest<Derived, Server>::s_certificates = nullptr;
template <typename Derived, typename Server>
Server* BrokerTlsTest<Derived, Server>::s_broker = nullptr;
template <typename Derived, typename Server>
bool BrokerTlsTest<Derived, Server>::s_made = false;
template <typename Derived, typename Server>
bool BrokerTlsTest<Derived, Server>::s_started = false;

}  // namespace bridge_test
