// The connections over TLS that must not be made, as the TLS tests of every
// broker try them: each refused with its documented exit status and one
// line that gives the library's reason, and no secret shown. POSIX only,
// header-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bridge/host_process.h"
#include "tests/bridge/shown_text.h"
#include "tests/bridge/test_certificates.h"

namespace bridge_test {

// One broker's side of the cases.
struct TlsBroker {
    std::string key;                             // "amqp": --amqp, --amqp-tls-ca, amqps://
    int tlsPort = 0;                             // the broker's TLS listener
    std::string credentials, wrongCredentials;   // files of user:password
    std::vector<std::string> destination;        // "--amqp-queue", "<queue>"
    std::vector<std::string> clientCertificate;  // its options
    std::vector<std::string> secrets;            // none of which may be shown
};

// The reasons the broker's library gives, each a part of the line.
struct TlsRefusalReasons {
    std::string otherCa;              // a CA that did not sign the broker's certificate
    std::string otherAddress;         // a certificate for another address
    std::string otherHostName;        // a host name the certificate does not hold
    std::string noClientCertificate;  // the listener asks for one
    std::string wrongPassword;
};

inline void ExpectEachTlsRefusalEndsWithOneLine(const broker_test::TestCertificates& certificates,
                                                const TlsBroker& broker, const TlsRefusalReasons& reasons) {
    const broker_test::TlsEndpoint elsewhere(certificates, "elsewhere");
    ASSERT_TRUE(elsewhere.Ready()) << "openssl s_server did not start";
    const std::string port = std::to_string(broker.tlsPort);
    const std::string ca = certificates.Pem("ca"), otherCa = certificates.Pem("other-ca");
    const std::string tls = broker.key + "s://", plain = broker.key + "://";
    const std::string option = "--" + broker.key, caOption = option + "-tls-ca";
    const std::string credentialsOption = option + "-credentials";
    const std::vector<std::string>& clientCertificate = broker.clientCertificate;
    struct Case {
        const char* what;
        bool serve;  // serve's start rather than a run's
        std::vector<std::string> link;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"a CA that did not sign the broker's certificate", false,
         Joined({tls + "127.0.0.1:" + port, caOption, otherCa}, clientCertificate), 5, reasons.otherCa},
        {"serve, with that CA", true,
         Joined({tls + "127.0.0.1:" + port, caOption, otherCa}, clientCertificate), 3, reasons.otherCa},
        {"a certificate for another address", false,
         Joined({tls + "127.0.0.1:" + std::to_string(elsewhere.Port()), caOption, ca}, clientCertificate), 5,
         reasons.otherAddress},
        {"a host name the broker's certificate does not hold", false,
         Joined({tls + "localhost:" + port, caOption, ca}, clientCertificate), 5, reasons.otherHostName},
        {"no client certificate",
         false,
         {tls + "127.0.0.1:" + port, caOption, ca},
         5,
         reasons.noClientCertificate},
        {"a key without its certificate",
         false,
         {plain + "127.0.0.1:" + port, option + "-tls-key", certificates.Key("client")},
         5,
         "certificate and key must be given together"},
        {"a wrong password", false,
         Joined({tls + "127.0.0.1:" + port, caOption, ca, credentialsOption, broker.wrongCredentials},
                clientCertificate),
         5, reasons.wrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> link = Joined({option}, c.link);
        if (std::find(link.begin(), link.end(), credentialsOption) == link.end())
            link = Joined(link, {credentialsOption, broker.credentials});
        HostRun ended;
        if (c.serve) {
            ServeProcess serve(Joined(link, broker.destination));
            EXPECT_FALSE(serve.Ready());
            ended = {serve.Wait(), serve.Out(), serve.Err()};
        } else {
            ended = RunHost(
                Joined(Joined({PLEXA_SOURCE_DIR "/examples/async.xml", "--duration", "2", "--no-progress"},
                              broker.destination),
                       link));
        }
        EXPECT_EQ(ended.status, c.status) << ended.err;
        ExpectOneErrorLine(ended.err, c.serve ? "[serve] " : "[plexa-host] error: ", c.reason);
        // (The wrong password holds the right one.)
        ExpectNoneShown({ended.out, ended.err}, broker.secrets);
    }
}

}  // namespace bridge_test
