#pragma once

// A program run as a child of a test: started through child_launch (nothing
// allocates between fork and exec), its standard input /dev/null and its
// output and error in files, waited for with a limit, and killed and reaped
// at the latest when it goes out of scope. POSIX only, header-only.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_launch.h"
#include "tests/support/hung_process.h"

namespace child_process {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A path stem in `dir` that no other child of this or a parallel test
// program uses: `dir`/`stem`_<pid>_<n>.
inline std::string UniqueStem(const std::string& dir, const std::string& stem) {
    static std::atomic<int> counter{0};
    return dir + "/" + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

struct Plan {
    std::string program;
    std::vector<std::string> args;         // after the program name
    std::vector<std::string> environment;  // "NAME=value", added to or replacing the test's own
    std::string outPath;                   // standard output; empty: /dev/null
    std::string errPath;                   // standard error; empty: /dev/null
    long long addressSpaceBytes = 0;       // 0: no limit
    std::vector<int> ignoredSignals;       // ignored from the start
};

class Child {
public:
    explicit Child(const Plan& plan) : m_outPath(plan.outPath), m_errPath(plan.errPath) {
        child_launch::Launch launch;
        launch.program = plan.program;
        launch.args = plan.args;
        launch.environment = plan.environment;
        launch.addressSpaceBytes = plan.addressSpaceBytes;
        launch.ignoredSignals = plan.ignoredSignals;
        launch.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        launch.out = OpenOutput(plan.outPath);
        launch.err = OpenOutput(plan.errPath);
        if (launch.in >= 0 && launch.out >= 0 && launch.err >= 0)
            m_pid = child_launch::Start(launch);
        else
            child_launch::CloseGiven(launch);
    }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }

    // Never to pid -1 or 0, which would reach every process we may signal;
    // nor to a child already reaped, whose pid may belong to another by now.
    void Signal(int sig) {
        if (m_pid > 0 && !m_ended) kill(m_pid, sig);
    }

    // Whether the child has ended (and is reaped); does not wait.
    bool Ended() {
        if (m_pid <= 0 || m_ended) return true;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }

    // Waits up to `limit` for the child to end; whether it did.
    bool WaitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() >= end) return Ended();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // What a child that has not ended is doing: its threads and their stacks.
    std::string Describe() const {
        return m_pid > 0 && !m_ended ? hung_process::Describe(m_pid) : std::string();
    }

    // Ends a child still running with SIGKILL and reaps it.
    void Kill() {
        if (m_pid <= 0 || m_ended) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_ended = true;
    }

    // Once ended: the exit status, or -1 when a signal ended it.
    int ExitStatus() const { return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    // Once ended: the signal that ended it, 0 for none.
    int EndSignal() const { return m_ended && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

    std::string Out() const { return m_outPath.empty() ? std::string() : ReadFile(m_outPath); }
    std::string Err() const { return m_errPath.empty() ? std::string() : ReadFile(m_errPath); }

private:
    static int OpenOutput(const std::string& path) {
        return path.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                            : child_launch::OpenForChild(path, O_WRONLY | O_CREAT | O_TRUNC);
    }

    std::string m_outPath, m_errPath;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

}  // namespace child_process
