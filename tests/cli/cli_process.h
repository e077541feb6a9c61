// Runs the built plexa-host as a user would and collects what it printed.
// POSIX only; header-only so every command-line test links nothing more.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_launch.h"
#include "tests/support/hung_process.h"

namespace cli_test {

struct Result {
    int status = -1;         // exit status, or -1 when killed by a signal
    int signal = 0;          // the signal that killed it
    bool timedOut = false;   // killed by us after the limit
    std::string hangReport;  // what it was doing then
    std::string out;
    std::string err;
};

struct RunSpec {
    std::vector<std::string> args;
    std::vector<std::string> env;  // extra NAME=VALUE entries
    // Send `sendSignal` once `signalAfterMs` have passed (0: never).
    int signalAfterMs = 0;
    int sendSignal = SIGINT;
    // A generous limit; the host is killed with SIGKILL after it.
    int limitMs = 60000;
};

inline Result RunHost(const RunSpec& setup) {
    Result result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    child_launch::Launch launch;
    launch.program = PLEXA_HOST_BIN;
    launch.args = setup.args;
    launch.environment = setup.env;
    launch.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    launch.out = outPipe[1];
    launch.err = errPipe[1];
    const pid_t child = child_launch::Start(launch);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    bool signalled = false;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int openCount = 2;
    char buffer[65536];
    while (openCount > 0) {
        if (setup.signalAfterMs > 0 && !signalled && elapsedMs() >= setup.signalAfterMs) {
            kill(child, setup.sendSignal);
            signalled = true;
        }
        if (elapsedMs() > setup.limitMs && !result.timedOut) {
            result.hangReport = hung_process::Describe(child);
            kill(child, SIGKILL);
            result.timedOut = true;
        }
        if (poll(fds, 2, 50) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openCount;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

inline Result RunHost(std::vector<std::string> args) {
    RunSpec setup;
    setup.args = std::move(args);
    return RunHost(setup);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string WriteTempFile(const std::string& name, const std::string& text) {
    std::string path = std::string(PLEXA_TEST_TMP) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}  // namespace cli_test
