// A nats-server of the test's own on a free loopback port: started, stopped
// and started again on the same port, so tests can take the server away.
// Tests skip when nats-server is not installed. POSIX only, header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace nats_test {

// Polls `condition` every 5 ms for up to `limitMs`; whether it held.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline bool IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// PLEXA_NATS_SERVER, then the PATH, then the Debian place; empty when none.
inline std::string FindNatsServer() {
    if (const char* given = std::getenv("PLEXA_NATS_SERVER")) {
        if (IsExecutable(given)) return given;
    }
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/nats-server";
            if (IsExecutable(candidate)) return candidate;
            start = end + 1;
        }
    }
    for (const char* candidate :
         {"/usr/sbin/nats-server", "/usr/bin/nats-server", "/usr/local/bin/nats-server"}) {
        if (IsExecutable(candidate)) return candidate;
    }
    return {};
}

// A loopback port nobody listens on right now.
inline int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

inline bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A number from the server's monitoring endpoint (/varz on `port`, the
// server started with -m port), e.g. "in_msgs"; -1 when it cannot be read.
inline double VarzNumber(int port, const char* key) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const char request[] = "GET /varz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request, sizeof request - 1) < 0) {
        close(fd);
        return -1;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    std::string needle = std::string("\"") + key + "\":";
    size_t at = text.find(needle);
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + needle.size(), nullptr);
}

// A subject no other test uses, so tests may share one server.
inline std::string UniqueSubject(const std::string& stem) {
    static int counter = 0;
    return "plexa.test." + stem + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

class NatsServer {
public:
    ~NatsServer() { Stop(); }

    // Starts on a free port (or the port of the last start). `extraArgs`
    // e.g. {"--user", "alice", "--pass", "s3cret"}. false when nats-server
    // is missing or does not come up within the limit.
    bool Start(const std::vector<std::string>& extraArgs = {}) {
        if (m_server) return true;
        if (m_binary.empty()) m_binary = FindNatsServer();
        if (m_binary.empty()) return false;
        if (!extraArgs.empty()) m_extraArgs = extraArgs;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!m_fixedPort) m_port = FreeLoopbackPort();
            if (m_port != 0 && Spawn() && WaitUntil([this] { return Accepts(m_port) || !Alive(); }, 10000) &&
                Alive()) {
                m_fixedPort = true;
                return true;
            }
            Kill();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // SIGTERM and wait; the port stays ours for the next Start.
    void Stop() {
        if (!m_server) return;
        m_server->Signal(SIGTERM);
        m_server->WaitFor(std::chrono::milliseconds(10000));
        Kill();
    }

    static bool Installed() { return !FindNatsServer().empty(); }
    bool Running() { return Alive(); }
    int Port() const { return m_port; }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_port); }
    std::string UrlWith(const std::string& userInfo) const {
        return "nats://" + userInfo + "@127.0.0.1:" + std::to_string(m_port);
    }

private:
    bool Spawn() {
        // Its output and error go to /dev/null.
        child_process::Plan plan;
        plan.program = m_binary;
        plan.args = {"-a", "127.0.0.1", "-p", std::to_string(m_port)};
        plan.args.insert(plan.args.end(), m_extraArgs.begin(), m_extraArgs.end());
        m_server = std::make_unique<child_process::Child>(plan);
        if (!m_server->Started()) m_server.reset();
        return m_server != nullptr;
    }
    bool Alive() {
        if (m_server && m_server->Ended()) m_server.reset();
        return m_server != nullptr;
    }
    // SIGKILL to a server still running, and reaped.
    void Kill() { m_server.reset(); }

    std::string m_binary;
    std::vector<std::string> m_extraArgs;
    int m_port = 0;
    bool m_fixedPort = false;
    std::unique_ptr<child_process::Child> m_server;
};

}  // namespace nats_test

#define NATS_TEST_REQUIRE_SERVER(server, ...)                                                    \
    do {                                                                                         \
        if (!nats_test::NatsServer::Installed()) GTEST_SKIP() << "nats-server is not installed"; \
        ASSERT_TRUE((server).Start(__VA_ARGS__)) << "nats-server did not start";                 \
    } while (0)
