#pragma once

// plexa-host run as a user runs it: a child process with its standard
// output and error in files, ended by force only when it hangs.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_launch.h"
#include "tests/support/hung_process.h"

namespace reliability {

struct ProcessResult {
    bool started = false;
    bool hung = false;       // killed after the time limit
    std::string hangReport;  // what it was doing then
    int exitStatus = -1;     // when it exited
    int signal = 0;          // when a signal ended it
    std::string out;
    std::string err;

    bool Exited() const { return started && !hung && signal == 0; }
    // For a failure message: what a hung run was doing and the ends of what it printed.
    std::string HangText() const {
        auto tail = [](const std::string& text) {
            return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
        };
        return hangReport + "--- end of stdout:\n" + tail(out) + "\n--- end of stderr:\n" + tail(err);
    }
    // A number that the summary prints after `label`, or -1.
    long long SummaryNumber(const std::string& label) const {
        std::smatch match;
        const std::regex pattern("\\[plexa-host\\] " + label + " +(-?[0-9]+)");
        return std::regex_search(out, match, pattern) ? std::stoll(match[1]) : -1;
    }
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcessLimits {
    long long addressSpaceBytes = 0;  // 0: none
    // Added to the child's environment, "NAME=value".
    std::vector<std::string> environment;
};

// Runs `program` with `args`; `scratch` names the files for its output
// (scratch.out, scratch.err).
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string& scratch, const ProcessLimits& limits = {},
                                std::chrono::seconds limit = std::chrono::seconds(90)) {
    ProcessResult result;
    const std::string outPath = scratch + ".out";
    const std::string errPath = scratch + ".err";
    child_launch::Launch launch;
    launch.program = program;
    launch.args = args;
    launch.environment = limits.environment;
    launch.addressSpaceBytes = limits.addressSpaceBytes;
    launch.out = child_launch::OpenForChild(outPath, O_WRONLY | O_CREAT | O_TRUNC);
    launch.err = child_launch::OpenForChild(errPath, O_WRONLY | O_CREAT | O_TRUNC);
    if (launch.out < 0 || launch.err < 0) {
        child_launch::CloseGiven(launch);
        return result;
    }
    const pid_t pid = child_launch::Start(launch);
    if (pid < 0) return result;
    result.started = true;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= end) {
            result.hung = true;
            result.hangReport = hung_process::Describe(pid);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!result.hung) {
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    result.out = ReadWhole(outPath);
    result.err = ReadWhole(errPath);
    return result;
}

}  // namespace reliability
