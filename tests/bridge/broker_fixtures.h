// Brokers of a test's own: a RabbitMQ node and a Mosquitto broker on free
// loopback ports, each with a private folder for its configuration, data and
// logs (and RabbitMQ with its own node name and its own port mapper), never
// the system's service; either may listen with TLS too, on files the test
// made. Started, stopped (or killed) and started again on the same port, so
// that a test can take the broker away mid-run; everything ends with the
// fixture. Tests skip when a broker is not installed. POSIX only,
// header-only.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"

namespace broker_test {

// A folder under the test's temporary folder, removed with the object.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& stem)
        : m_path(child_process::UniqueStem(testing::TempDir(), stem)) {
        std::filesystem::create_directories(m_path);
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(m_path + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::string m_path;
};

// A TLS listener's certificate and key, and the CA whose certificates it
// trusts; with `requireClientCertificate` every client must show one that CA
// signed.
struct TlsListener {
    std::string ca, certificate, key;
    bool requireClientCertificate = false;
};

inline std::string FindRabbitmqServer() {
    // Not the PATH's: Debian's /usr/sbin/rabbitmq-server runs the system's node as its own user.
    return loopback_server::FindProgram("PLEXA_RABBITMQ_SERVER", "",
                                        {"/usr/lib/rabbitmq/bin/rabbitmq-server"});
}

inline std::string FindMosquitto() {
    return loopback_server::FindProgram("PLEXA_MOSQUITTO", "mosquitto", {"/usr/sbin/mosquitto"});
}

// How a RabbitMQ node is set up: the one user it makes at its first start
// (guest unless told, whom RabbitMQ lets in from loopback only), and a TLS
// listener beside the plain one.
struct RabbitmqSettings {
    std::string user = "guest", password = "guest";
    std::optional<TlsListener> tls;
};

// One RabbitMQ node. The server runs as the erlang VM itself (the start
// script replaces itself with it, as under a service manager), so a signal
// reaches the broker and nothing is left behind when it ends.
class RabbitmqServer {
public:
    explicit RabbitmqServer(RabbitmqSettings settings = {})
        : m_settings(std::move(settings)), m_folder("rabbitmq") {}
    ~RabbitmqServer() {
        Stop();
        m_epmd.reset();
    }

    static bool Installed() { return !FindRabbitmqServer().empty() && !FindEpmd().empty(); }

    // Starts the node (on the port of the last start, if any); false when it
    // is not installed or does not come up in time (about 5 s is usual).
    bool Start() {
        if (m_server) return true;
        if (!Installed()) return false;
        if (m_port == 0) {
            m_port = loopback_server::FreePort();
            m_distPort = loopback_server::FreePort();
            m_epmdPort = loopback_server::FreePort();
            if (m_settings.tls) m_tlsPort = loopback_server::FreePort();
            m_folder.Write("rabbitmq.conf", Config());
            m_folder.Write("enabled_plugins", "[].\n");
        }
        if (!m_epmd && !StartEpmd()) return false;
        child_process::Plan plan;
        plan.program = FindRabbitmqServer();
        const std::string& d = m_folder.Path();
        plan.environment = {"HOME=" + d,
                            "ERL_EPMD_PORT=" + std::to_string(m_epmdPort),
                            "RUNNING_UNDER_SYSTEMD=true",
                            "RABBITMQ_NODENAME=plexa" + std::to_string(getpid()) + "@localhost",
                            "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
                            "RABBITMQ_NODE_PORT=" + std::to_string(m_port),
                            "RABBITMQ_DIST_PORT=" + std::to_string(m_distPort),
                            "RABBITMQ_MNESIA_BASE=" + d + "/mnesia",
                            "RABBITMQ_LOG_BASE=" + d + "/log",
                            "RABBITMQ_CONFIG_FILE=" + d + "/rabbitmq",
                            "RABBITMQ_ENABLED_PLUGINS_FILE=" + d + "/enabled_plugins",
                            "RABBITMQ_PID_FILE=" + d + "/pid"};
        plan.outPath = d + "/server.out";
        plan.errPath = d + "/server.err";
        m_server = std::make_unique<child_process::Child>(plan);
        const bool up =
            m_server->Started() && loopback_server::WaitUntil(
                                       [this] {
                                           return m_server->Ended() ||
                                                  (Booted() && loopback_server::Accepts(m_port) &&
                                                   (m_tlsPort == 0 || loopback_server::Accepts(m_tlsPort)));
                                       },
                                       60000);
        if (!up || m_server->Ended()) {
            m_server.reset();
            return false;
        }
        return true;
    }

    // Ends the node as an operator would (SIGTERM) and waits; the port and
    // the data stay for the next Start.
    void Stop() {
        if (!m_server) return;
        m_server->Signal(SIGTERM);
        m_server->WaitFor(std::chrono::milliseconds(20000));
        m_server.reset();
    }
    // Ends the node at once, as a crash would.
    void Kill() { m_server.reset(); }

    int Port() const { return m_port; }
    std::string Url() const {
        return "amqp://" + m_settings.user + ":" + m_settings.password +
               "@127.0.0.1:" + std::to_string(m_port);
    }
    int TlsPort() const { return m_tlsPort; }
    // The TLS listener's URL, without credentials; empty without TLS.
    std::string TlsUrl() const {
        return m_tlsPort == 0 ? std::string() : "amqps://127.0.0.1:" + std::to_string(m_tlsPort);
    }
    const std::string& Folder() const { return m_folder.Path(); }

private:
    std::string Config() const {
        std::string text =
            "listeners.tcp.default = 127.0.0.1:" + std::to_string(m_port) +
            "\ndistribution.listener.interface = 127.0.0.1\ndefault_user = " + m_settings.user +
            "\ndefault_pass = " + m_settings.password + "\n";
        if (m_tlsPort != 0) {
            const TlsListener& t = *m_settings.tls;
            text +=
                "listeners.ssl.default = 127.0.0.1:" + std::to_string(m_tlsPort) +
                "\nssl_options.cacertfile = " + t.ca + "\nssl_options.certfile = " + t.certificate +
                "\nssl_options.keyfile = " + t.key + "\nssl_options.verify = verify_peer" +
                "\nssl_options.fail_if_no_peer_cert = " + (t.requireClientCertificate ? "true" : "false") +
                "\n";
        }
        return text;
    }
    static std::string FindEpmd() {
        return loopback_server::FindProgram("PLEXA_EPMD", "epmd", {"/usr/bin/epmd"});
    }
    bool Booted() const {
        return child_process::ReadFile(m_folder.Path() + "/server.out").find("completed with") !=
               std::string::npos;
    }
    // A port mapper of the node's own, on a port of its own: the system's
    // (4369) is neither used nor left running.
    bool StartEpmd() {
        child_process::Plan plan;
        plan.program = FindEpmd();
        plan.args = {"-port", std::to_string(m_epmdPort), "-address", "127.0.0.1"};
        m_epmd = std::make_unique<child_process::Child>(plan);
        if (!m_epmd->Started() ||
            !loopback_server::WaitUntil([this] { return loopback_server::Accepts(m_epmdPort); }, 10000)) {
            m_epmd.reset();
            return false;
        }
        return true;
    }

    RabbitmqSettings m_settings;
    PrivateFolder m_folder;
    int m_port = 0;
    int m_tlsPort = 0;
    int m_distPort = 0;
    int m_epmdPort = 0;
    std::unique_ptr<child_process::Child> m_epmd;
    std::unique_ptr<child_process::Child> m_server;
};

// One Mosquitto broker. Limits that would drop messages of a full window at
// QoS 1 (1000 queued per client by default) are raised, so a test's counts
// are exact, and its writes are not held back by Nagle's algorithm (at QoS 1
// a synchronous round trip waits 40 ms for a delayed acknowledgement without
// it); `extraConfig` adds lines (a password file, say). With `tls` its one
// listener speaks TLS. Started as root it stays root (it would otherwise
// become the system's mosquitto user), so it reads the files the test made.
class MosquittoServer {
public:
    explicit MosquittoServer(std::optional<TlsListener> tls = std::nullopt)
        : m_tls(std::move(tls)), m_folder("mosquitto") {}
    ~MosquittoServer() { Stop(); }

    static bool Installed() { return !FindMosquitto().empty(); }

    bool Start(const std::string& extraConfig = "") {
        if (m_server) return true;
        if (!Installed()) return false;
        if (m_port == 0) m_port = loopback_server::FreePort();
        m_folder.Write("mosquitto.conf", "listener " + std::to_string(m_port) + " 127.0.0.1\n" + TlsConfig() +
                                             "set_tcp_nodelay true\npersistence false\n"
                                             "max_queued_messages 1000000\nuser " +
                                             UserName() + "\n" +
                                             (extraConfig.empty() ? "allow_anonymous true\n" : extraConfig));
        child_process::Plan plan;
        plan.program = FindMosquitto();
        plan.args = {"-c", m_folder.Path() + "/mosquitto.conf"};
        plan.errPath = m_folder.Path() + "/broker.err";
        m_server = std::make_unique<child_process::Child>(plan);
        const bool up = m_server->Started() &&
                        loopback_server::WaitUntil(
                            [this] { return m_server->Ended() || loopback_server::Accepts(m_port); }, 10000);
        if (!up || m_server->Ended()) {
            m_server.reset();
            return false;
        }
        return true;
    }
    void Stop() {
        if (!m_server) return;
        m_server->Signal(SIGTERM);
        m_server->WaitFor(std::chrono::milliseconds(10000));
        m_server.reset();
    }

    int Port() const { return m_port; }
    std::string Url() const {
        return (m_tls ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(m_port);
    }
    const PrivateFolder& Folder() const { return m_folder; }

private:
    // The listener's TLS lines (they bind the listener above them).
    std::string TlsConfig() const {
        if (!m_tls) return {};
        return "cafile " + m_tls->ca + "\ncertfile " + m_tls->certificate + "\nkeyfile " + m_tls->key +
               "\nrequire_certificate " + (m_tls->requireClientCertificate ? "true" : "false") + "\n";
    }
    static std::string UserName() {
        const passwd* user = getpwuid(geteuid());
        return user != nullptr ? user->pw_name : "mosquitto";
    }

    std::optional<TlsListener> m_tls;
    PrivateFolder m_folder;
    int m_port = 0;
    std::unique_ptr<child_process::Child> m_server;
};

}  // namespace broker_test

#define BROKER_TEST_REQUIRE(Server, server, ...)                                            \
    do {                                                                                    \
        if (!broker_test::Server::Installed()) GTEST_SKIP() << #Server " is not installed"; \
        ASSERT_TRUE((server).Start(__VA_ARGS__)) << #Server " did not start";               \
    } while (0)
