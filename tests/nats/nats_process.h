// Running a program as a child process, its output collected in files.
// POSIX only, header-only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/nats/nats_server_fixture.h"

namespace nats_test {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program run as a child, its output in files.
class Process {
public:
    Process(const char* binary, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}) {
        static int counter = 0;
        std::string stem =
            testing::TempDir() + "/nats_cli_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        m_out = stem + ".out";
        m_err = stem + ".err";
        child_launch::Launch launch;
        launch.program = binary;
        launch.args = args;
        launch.environment = env;
        launch.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        launch.out = child_launch::OpenForChild(m_out, O_WRONLY | O_CREAT | O_TRUNC);
        launch.err = child_launch::OpenForChild(m_err, O_WRONLY | O_CREAT | O_TRUNC);
        // The tests end their children with SIGINT and check how they end; a
        // stray SIGHUP (one ended a serve that had been stopped with SIGSTOP
        // and continued) must not decide that.
        launch.ignoredSignals = {SIGHUP};
        if (launch.in >= 0 && launch.out >= 0 && launch.err >= 0)
            m_pid = child_launch::Start(launch);
        else
            child_launch::CloseGiven(launch);
    }
    ~Process() {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Never to pid -1 or 0, which would reach every process we may signal.
    void Signal(int sig) {
        if (m_pid > 0) kill(m_pid, sig);
    }
    // The exit status, or -1 after the generous limit (then killed).
    int Wait(int limitMs = 30000) {
        if (m_pid <= 0) return -1;
        int status = 0;
        bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limitMs);
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_ended = true;
        if (ended && WIFSIGNALED(status)) m_signal = WTERMSIG(status);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The signal that ended the process, 0 for none.
    int EndSignal() const { return m_signal; }
    std::string Out() const { return ReadAll(m_out); }
    std::string Err() const { return ReadAll(m_err); }
    bool WaitReady() {
        return WaitUntil([&] { return Out().find("[serve] answering") != std::string::npos || Exited(); }) &&
               !Exited();
    }

private:
    bool Exited() {
        int status = 0;
        if (m_ended || m_pid <= 0) return true;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_signal = 0;
    std::string m_out, m_err;
};

}  // namespace nats_test
