// Running a program as a child process, its output collected in files.
// POSIX only, header-only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "nats_server_fixture.h"
#include "tests/support/child_process.h"

namespace nats_test {

using child_process::ReadFile;

// A program run as a child, its output in files.
class Process {
public:
    Process(const char* binary, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {})
        : m_child(SpecFor(binary, args, env)) {}
    void Signal(int sig) { m_child.Signal(sig); }
    // The exit status, or -1 after the generous limit (then killed).
    int Wait(int limitMs = 30000) {
        if (!m_child.Started()) return -1;
        if (!m_child.WaitFor(std::chrono::milliseconds(limitMs))) {
            m_child.Kill();
            m_hung = true;
        }
        return m_hung ? -1 : m_child.ExitStatus();
    }
    // The signal that ended the process, 0 for none.
    int EndSignal() const { return m_hung ? 0 : m_child.EndSignal(); }
    std::string Out() const { return m_child.Out(); }
    std::string Err() const { return m_child.Err(); }
    bool WaitReady() {
        return WaitUntil(
                   [&] { return Out().find("[serve] answering") != std::string::npos || m_child.Ended(); }) &&
               !m_child.Ended();
    }

private:
    static child_process::Plan SpecFor(const char* binary, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env) {
        const std::string stem = child_process::UniqueStem(testing::TempDir(), "nats_cli");
        child_process::Plan plan;
        plan.program = binary;
        plan.args = args;
        plan.environment = env;
        plan.outPath = stem + ".out";
        plan.errPath = stem + ".err";
        // The tests end their children with SIGINT and check how they end; a
        // stray SIGHUP (one ended a serve that had been stopped with SIGSTOP
        // and continued) must not decide that.
        plan.ignoredSignals = {SIGHUP};
        return plan;
    }

    child_process::Child m_child;
    bool m_hung = false;
};

}  // namespace nats_test
