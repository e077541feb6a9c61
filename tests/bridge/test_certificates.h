// Certificates of a test's own, made with the openssl tool when the test
// runs, in a private folder removed with the object: a CA; a broker's
// certificate it signed for 127.0.0.1 only (so that "localhost", the same
// listener, is a name the certificate does not hold), and one for another
// address; a client certificate it signed; and a second CA that signed none
// of them. Keys are P-256, unencrypted. And a TLS endpoint that shows a
// certificate and nothing more. POSIX only, header-only.
#pragma once

#include <memory>
#include <string>

#include "tests/bridge/broker_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"

namespace broker_test {

inline std::string FindOpenssl() {
    return loopback_server::FindProgram("PLEXA_OPENSSL", "openssl", {"/usr/bin/openssl"});
}

class TestCertificates {
public:
    TestCertificates() : m_folder("certificates") {}

    static bool Installed() { return !FindOpenssl().empty(); }

    // Makes every file; false when openssl is missing or fails (its words
    // are then in Log()).
    bool Make() const {
        if (!Installed()) return false;
        const std::string newKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        auto selfSigned = [&](const std::string& name, const std::string& subject) {
            return "$O req -x509" + newKey + " -keyout " + name + ".key -out " + name +
                   ".pem -days 2 -subj '/CN=" + subject + "'\n";
        };
        auto signedByCa = [&](const std::string& name, const std::string& subject, const std::string& ext) {
            return "$O req" + newKey + " -keyout " + name + ".key -out " + name +
                   ".csr -subj '/CN=" + subject + "'\nprintf '%s\\n' '" + ext + "' > " + name +
                   ".ext\n$O x509 -req -in " + name +
                   ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name + ".pem -extfile " +
                   name + ".ext\n";
        };
        child_process::Plan plan;
        plan.program = "/bin/sh";
        plan.args = {"-ec",
                     "O=" + FindOpenssl() + "\ncd " + m_folder.Path() + "\n" +
                         selfSigned("ca", "plexa test CA") + selfSigned("other-ca", "plexa other CA") +
                         signedByCa("broker", "plexa test broker", "subjectAltName=IP:127.0.0.1") +
                         signedByCa("elsewhere", "plexa test elsewhere", "subjectAltName=IP:127.0.0.2") +
                         signedByCa("client", "plexa test client", "extendedKeyUsage=clientAuth")};
        plan.errPath = m_folder.Path() + "/openssl.log";
        child_process::Child tool(plan);
        return tool.WaitFor(std::chrono::seconds(30)) && tool.ExitStatus() == 0;
    }

    // ca, other-ca, broker, elsewhere, client: NAME.pem and NAME.key.
    std::string Pem(const std::string& name) const { return m_folder.Path() + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return m_folder.Path() + "/" + name + ".key"; }
    std::string Log() const { return child_process::ReadFile(m_folder.Path() + "/openssl.log"); }

    // The broker's listener: its certificate, trusting our CA.
    TlsListener Listener(bool requireClientCertificate) const {
        return {Pem("ca"), Pem("broker"), Key("broker"), requireClientCertificate};
    }

private:
    PrivateFolder m_folder;
};

// `openssl s_server` on a free loopback port, showing `name`'s certificate
// and speaking no broker's protocol: a client that checks the certificate
// gives up in the handshake; one that does not goes on, and fails later for
// another reason.
class TlsEndpoint {
public:
    TlsEndpoint(const TestCertificates& certificates, const std::string& name)
        : m_port(loopback_server::FreePort()) {
        child_process::Plan plan;
        plan.program = FindOpenssl();
        plan.args = {"s_server",
                     "-quiet",
                     "-www",
                     "-accept",
                     "127.0.0.1:" + std::to_string(m_port),
                     "-cert",
                     certificates.Pem(name),
                     "-key",
                     certificates.Key(name)};
        m_server = std::make_unique<child_process::Child>(plan);
        m_ready = m_server->Started() &&
                  loopback_server::WaitUntil(
                      [this] { return m_server->Ended() || loopback_server::Accepts(m_port); }, 10000) &&
                  !m_server->Ended();
    }
    bool Ready() const { return m_ready; }
    int Port() const { return m_port; }

private:
    int m_port;
    std::unique_ptr<child_process::Child> m_server;
    bool m_ready = false;
};

}  // namespace broker_test
