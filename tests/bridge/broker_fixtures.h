// Brokers of a test's own: a RabbitMQ node and a Mosquitto broker on free
// loopback ports, each with a private folder for its configuration, data and
// logs (and RabbitMQ with its own node name and its own port mapper), never
// the system's service. Started, stopped (or killed) and started again on
// the same port, so that a test can take the broker away mid-run; everything
// ends with the fixture. Tests skip when a broker is not installed. POSIX
// only, header-only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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

inline std::string FindRabbitmqServer() {
    // Not the PATH's: Debian's /usr/sbin/rabbitmq-server runs the system's node as its own user.
    return loopback_server::FindProgram("PLEXA_RABBITMQ_SERVER", "",
                                        {"/usr/lib/rabbitmq/bin/rabbitmq-server"});
}

inline std::string FindMosquitto() {
    return loopback_server::FindProgram("PLEXA_MOSQUITTO", "mosquitto", {"/usr/sbin/mosquitto"});
}

// One RabbitMQ node. The server runs as the erlang VM itself (the start
// script replaces itself with it, as under a service manager), so a signal
// reaches the broker and nothing is left behind when it ends.
class RabbitmqServer {
public:
    RabbitmqServer() : m_folder("rabbitmq") {}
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
            m_folder.Write("rabbitmq.conf", "listeners.tcp.default = 127.0.0.1:" + std::to_string(m_port) +
                                                "\ndistribution.listener.interface = 127.0.0.1\n");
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
            m_server->Started() &&
            loopback_server::WaitUntil(
                [this] { return m_server->Ended() || (Booted() && loopback_server::Accepts(m_port)); },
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
    std::string Url() const { return "amqp://guest:guest@127.0.0.1:" + std::to_string(m_port); }
    const std::string& Folder() const { return m_folder.Path(); }

private:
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

    PrivateFolder m_folder;
    int m_port = 0;
    int m_distPort = 0;
    int m_epmdPort = 0;
    std::unique_ptr<child_process::Child> m_epmd;
    std::unique_ptr<child_process::Child> m_server;
};

// One Mosquitto broker. Limits that would drop messages of a full window at
// QoS 1 (1000 queued per client by default) are raised, so a test's counts
// are exact, and its writes are not held back by Nagle's algorithm (at QoS 1
// a synchronous round trip waits 40 ms for a delayed acknowledgement without
// it); `extraConfig` adds lines (a password file, say).
class MosquittoServer {
public:
    MosquittoServer() : m_folder("mosquitto") {}
    ~MosquittoServer() { Stop(); }

    static bool Installed() { return !FindMosquitto().empty(); }

    bool Start(const std::string& extraConfig = "") {
        if (m_server) return true;
        if (!Installed()) return false;
        if (m_port == 0) m_port = loopback_server::FreePort();
        m_folder.Write(
            "mosquitto.conf",
            "listener " + std::to_string(m_port) +
                " 127.0.0.1\nset_tcp_nodelay true\npersistence false\nmax_queued_messages 1000000\n" +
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
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    const PrivateFolder& Folder() const { return m_folder; }

private:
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
