#pragma once

// plexa-host run as a user runs it: a child process with its standard
// output and error in files, ended by force only when it hangs.

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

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

using child_process::ReadFile;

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
    child_process::Plan plan;
    plan.program = program;
    plan.args = args;
    plan.environment = limits.environment;
    plan.addressSpaceBytes = limits.addressSpaceBytes;
    plan.outPath = scratch + ".out";
    plan.errPath = scratch + ".err";
    child_process::Child child(plan);
    if (!child.Started()) return result;
    result.started = true;
    if (!child.WaitFor(limit)) {
        result.hung = true;
        result.hangReport = child.Describe();
        child.Kill();
    } else {
        result.exitStatus = child.ExitStatus();
        result.signal = child.EndSignal();
    }
    result.out = child.Out();
    result.err = child.Err();
    return result;
}

}  // namespace reliability
