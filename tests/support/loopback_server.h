// What a test needs to run a server of its own on loopback: a free port,
// whether something listens, a program looked up on the PATH, and a wait
// for a condition. POSIX only, header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace loopback_server {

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

// The environment's `variable` when it names a program, then `name` on the
// PATH (unless empty), then the places given; empty when none is there.
inline std::string FindProgram(const char* variable, const std::string& name,
                               const std::vector<std::string>& places) {
    if (const char* given = std::getenv(variable); given != nullptr && IsExecutable(given)) return given;
    if (const char* path = std::getenv("PATH"); path != nullptr && !name.empty()) {
        const std::string dirs = path;
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (IsExecutable(candidate)) return candidate;
            start = end + 1;
        }
    }
    for (const std::string& candidate : places)
        if (IsExecutable(candidate)) return candidate;
    return {};
}

// A loopback port nobody listens on right now.
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace loopback_server
