// Runs the built plexa-host as a user would and collects what it printed.
// POSIX only; header-only so every command-line test links nothing more.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace cli_test {

struct Result {
    int status = -1;         // exit status, or -1 when killed by a signal
    int signal = 0;          // the signal that killed it
    bool timedOut = false;   // killed by us after the limit
    std::string hangReport;  // what it was doing then
    std::string out;
    std::string err;
};

struct RunSetup {
    std::vector<std::string> args;
    std::vector<std::string> env;  // extra NAME=VALUE entries
    // Send `sendSignal` once `signalAfterMs` have passed (0: never).
    int signalAfterMs = 0;
    int sendSignal = SIGINT;
    // A generous limit; the host is killed with SIGKILL after it.
    int limitMs = 60000;
};

inline Result RunHost(const RunSetup& setup) {
    Result result;
    const std::string stem = child_process::UniqueStem(PLEXA_TEST_TMP, "host");
    child_process::Plan plan;
    plan.program = PLEXA_HOST_BIN;
    plan.args = setup.args;
    plan.environment = setup.env;
    plan.outPath = stem + ".out";
    plan.errPath = stem + ".err";
    child_process::Child child(plan);
    if (!child.Started()) return result;
    const auto start = std::chrono::steady_clock::now();
    if (setup.signalAfterMs > 0 && !child.WaitFor(std::chrono::milliseconds(setup.signalAfterMs)))
        child.Signal(setup.sendSignal);
    const auto left =
        std::chrono::milliseconds(setup.limitMs) -
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!child.WaitFor(left)) {
        result.hangReport = child.Describe();
        child.Kill();
        result.timedOut = true;
    }
    result.status = child.ExitStatus();
    result.signal = child.EndSignal();
    result.out = child.Out();
    result.err = child.Err();
    unlink(plan.outPath.c_str());
    unlink(plan.errPath.c_str());
    return result;
}

inline Result RunHost(std::vector<std::string> args) {
    RunSetup setup;
    setup.args = std::move(args);
    return RunHost(setup);
}

using child_process::ReadFile;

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
