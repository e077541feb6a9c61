// How plexa-host ends whatever happens around it: outputs that are closed or
// full, a stop request at any moment of a run, inputs that block or never
// end, damaged module files and a stop while puts wait for room. Each case
// runs the built host as a process; time limits are hang guards only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/support/child_launch.h"
#include "tests/support/hung_process.h"

namespace {

// A run's status with "measured nothing" (7) read as sound: the runs here are
// too short, or their answers too slow, to answer a request, which is not
// what they test.
int SoundStatus(int status, const std::string& out) {
    return status == 7 && out.find("[plexa-host] requests answered  0\n") != std::string::npos ? 0 : status;
}

using Clock = std::chrono::steady_clock;

// A signal sent `delayMs` after `anchor` first appears on the host's
// standard output (1) or error (2); an empty anchor counts from the start.
struct Trigger {
    int stream = 2;
    std::string anchor;
    int delayMs = 0;
    int signal = SIGINT;
    // Fire only once the host's main thread waits in an open: a request that
    // came before it would find nothing yet to interrupt.
    bool inOpen = false;
};

struct Plan {
    std::vector<std::string> args;
    std::vector<Trigger> triggers;
    // -1: a pipe the test reads; otherwise the descriptor the child gets.
    int out = -1;
    int err = -1;
    std::vector<int> closed;  // the child's descriptors closed at its start
    std::vector<std::string> env;
    int limitMs = 90000;
};

struct Result {
    int status = -1;  // exit status, -1 when a signal ended it
    int signal = 0;
    bool timedOut = false;
    std::string hang;
    std::string out, err;
};

std::string Tmp(const std::string& name) { return std::string(PLEXA_TEST_TMP) + "/" + name; }

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the process's main thread is inside openat now (the first field of
// /proc/PID/syscall is the number of the call it is blocked in).
bool WaitsInOpen(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(file >> number) && number == SYS_openat;
}

Result RunHost(const Plan& plan) {
    Result result;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    child_launch::Launch launch;
    launch.program = PLEXA_HOST_BIN;
    launch.args = plan.args;
    launch.environment = plan.env;
    launch.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (plan.out < 0 && pipe2(outPipe, O_CLOEXEC) == 0) launch.out = outPipe[1];
    if (plan.out >= 0) launch.out = plan.out;
    if (plan.err < 0 && pipe2(errPipe, O_CLOEXEC) == 0) launch.err = errPipe[1];
    if (plan.err >= 0) launch.err = plan.err;
    launch.closedInChild = plan.closed;
    // Blocked from the exec on, so that a request sent before the host has its
    // handler waits for it instead of ending the process by default.
    launch.blockedSignals = {SIGINT, SIGTERM};
    launch.ignoredSignals = {SIGHUP};
    const Clock::time_point start = Clock::now();
    const pid_t child = child_launch::Start(launch);
    if (child < 0) return result;

    std::vector<pollfd> fds;
    if (outPipe[0] >= 0) fds.push_back({outPipe[0], POLLIN, 0});
    if (errPipe[0] >= 0) fds.push_back({errPipe[0], POLLIN, 0});
    std::vector<bool> fired(plan.triggers.size(), false);
    std::vector<Clock::time_point> seen(plan.triggers.size(), Clock::time_point::max());
    auto text = [&](int stream) -> const std::string& { return stream == 1 ? result.out : result.err; };
    char buffer[65536];
    bool ended = false;
    int status = 0;
    while (!ended) {
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < plan.triggers.size(); ++i) {
            const Trigger& t = plan.triggers[i];
            if (seen[i] == Clock::time_point::max() &&
                (t.anchor.empty() || text(t.stream).find(t.anchor) != std::string::npos))
                seen[i] = t.anchor.empty() ? start : now;
            if (!fired[i] && seen[i] != Clock::time_point::max() &&
                now >= seen[i] + std::chrono::milliseconds(t.delayMs) && (!t.inOpen || WaitsInOpen(child))) {
                kill(child, t.signal);
                fired[i] = true;
            }
        }
        if (!result.timedOut && now - start > std::chrono::milliseconds(plan.limitMs)) {
            result.hang = hung_process::Describe(child);
            kill(child, SIGKILL);
            result.timedOut = true;
        }
        bool open = false;
        for (const pollfd& fd : fds) open = open || fd.fd >= 0;
        if (open) {
            if (poll(fds.data(), fds.size(), 5) > 0) {
                for (pollfd& fd : fds) {
                    if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t got = read(fd.fd, buffer, sizeof buffer);
                    if (got > 0) {
                        (fd.fd == outPipe[0] ? result.out : result.err)
                            .append(buffer, static_cast<size_t>(got));
                    } else {
                        close(fd.fd);
                        fd.fd = -1;
                    }
                }
            }
        } else {
            ended = waitpid(child, &status, WNOHANG) == child;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string Describe(const Result& r) {
    return "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) +
           (r.timedOut ? ", HUNG:\n" + r.hang : "") + "\nstderr:\n" + r.err.substr(0, 4000);
}

// Short rounds, so that the module prints often.
const std::vector<std::string> kChatty = {"--arg", "send_num=1000", "--arg",        "transfer_num=100",
                                          "--arg", "wait_num=50",   "--no-progress"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(CliEnding, OutputThatCannotBeWrittenIsAnErrorNeverAHangOrASuccess) {
    struct Case {
        std::string name;
        std::string encoding;
        std::string stream;  // "out" or "err"
        std::string how;     // "closed", "full", "broken pipe"
    };
    std::vector<Case> cases;
    for (const char* encoding : {"utf-8", "gbk"})
        for (const char* how : {"closed", "full", "broken pipe"})
            for (const char* stream : {"out", "err"})
                cases.push_back({std::string(stream) + " " + how + " " + encoding, encoding, stream, how});
    // All at once: each is a short run of its own.
    std::vector<std::future<Result>> runs;
    for (const Case& c : cases) {
        Plan plan;
        const std::string json = Tmp("output_" + std::to_string(runs.size()) + ".json");
        std::remove(json.c_str());
        plan.args = With(kChatty, {"--duration", "1", "--encoding", c.encoding, "--json", json});
        int fd = -1;
        if (c.how == "closed") plan.closed.push_back(c.stream == "out" ? 1 : 2);
        if (c.how == "full") fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (c.how == "broken pipe") {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);
            fd = ends[1];
        }
        if (c.how == "closed") fd = open("/dev/null", O_WRONLY | O_CLOEXEC);  // replaced by the close
        (c.stream == "out" ? plan.out : plan.err) = fd;
        runs.push_back(std::async(std::launch::async, [plan] { return RunHost(plan); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result r = runs[i].get();
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(r.timedOut) << Describe(r);
        EXPECT_EQ(r.signal, 0) << Describe(r);
        EXPECT_EQ(r.status, 4) << Describe(r);
        if (c.stream == "out") {
            EXPECT_NE(r.err.find("[plexa-host] error: standard output: "), std::string::npos) << Describe(r);
        } else {
            EXPECT_NE(r.out.find("[plexa-host] threads left"), std::string::npos)
                << "the summary is on stdout";
        }
        // The figures still reach the summary file.
        cli_test::JsonReader json;
        EXPECT_TRUE(json.Parse(ReadFile(Tmp("output_" + std::to_string(i) + ".json"))));
        EXPECT_GT(json.Number("answered"), 0);
        EXPECT_EQ(json.Number("live_messages"), 0);
    }
}

TEST(CliEnding, OutputFilesThatCannotBeWrittenOrShareOneFileAreErrors) {
    const std::string json = Tmp("outputs.json"), link = Tmp("outputs_link.json"),
                      hard = Tmp("outputs_hard.json");
    std::remove(json.c_str());
    std::remove(link.c_str());
    std::remove(hard.c_str());
    // A link to the summary before the summary is there, and another name of it once it is.
    ASSERT_EQ(symlink(json.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"a module log on a full disk",
         {"--duration", "1", "--module-log", "/dev/full", "--json", json},
         4,
         "[plexa-host] error: --module-log /dev/full: cannot be written: No space left on device"},
        {"three outputs in one file",
         {"--duration", "1", "--json", json, "--csv", json, "--hdr-log", json},
         2,
         "[plexa-host] error: --json " + json + " and --csv " + json + " name the same file"},
        {"an output through a link",
         {"--duration", "1", "--json", json, "--csv", link},
         2,
         "--json " + json + " and --csv " + link + " name the same file"},
        {"an output by another path",
         {"--duration", "1", "--hdr-log", json, "--module-log", Tmp("./x/../outputs.json")},
         2,
         "--module-log " + Tmp("./x/../outputs.json") + " and --hdr-log " + json + " name the same file"},
        {"outputs that discard", {"--duration", "1", "--json", "/dev/null", "--csv", "/dev/null"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plan plan;
        plan.args = With(kChatty, c.args);
        const Result r = RunHost(plan);
        EXPECT_FALSE(r.timedOut) << Describe(r);
        EXPECT_EQ(SoundStatus(r.status, r.out), c.status) << Describe(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    }
    // The run on a full disk still wrote its summary; a hard link to it is the same file too.
    cli_test::JsonReader summary;
    ASSERT_TRUE(summary.Parse(ReadFile(json)));
    EXPECT_GT(summary.Number("answered"), 0);
    ASSERT_EQ(::link(json.c_str(), hard.c_str()), 0);
    Plan plan;
    plan.args = {"--duration", "1", "--json", json, "--module-log", hard};
    const Result r = RunHost(plan);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("name the same file"), std::string::npos) << Describe(r);
}

TEST(CliEnding, OneStopRequestAtAnyMomentGivesTheSummaryAndItsFile) {
    // The host's notes mark the phases: the module line ends the load, the
    // chain line starts the start, the summary heading starts the report.
    const std::string loaded = "version 20080124";
    const std::string running = "Ctrl-C stops";
    const std::string report = "[plexa-host] summary";
    struct Phase {
        const char* name;
        std::vector<std::string> args;
        Trigger trigger;
        int spreadMs;           // the seeded delay is drawn from [0, spreadMs)
        const char* stoppedBy;  // expected; null: either, as the request may fall after the end
    };
    // A start made long by answering the registration slowly, inline; a
    // stop made long by an answering worker that takes its time.
    const std::vector<Phase> phases = {
        {"load", {"--duration", "5"}, {2, "", 0, SIGINT}, 40, "SIGINT"},
        {"start",
         {"--duration", "5", "--answer", "processing_ms=300"},
         {2, running, 0, SIGTERM},
         250,
         "SIGTERM"},
        {"run", {"--duration", "20"}, {2, loaded, 200, SIGINT}, 300, "SIGINT"},
        {"stop",
         {"--duration", "0.2", "--answer", "workers=1", "--answer", "processing_ms=200"},
         {2, running, 200, SIGINT},
         300,
         nullptr},
        {"report", {"--duration", "0.2"}, {1, report, 0, SIGTERM}, 3, "duration"},
    };
    const uint32_t seed = static_cast<uint32_t>(testing::UnitTest::GetInstance()->random_seed());
    std::mt19937 random(seed);
    struct Planned {
        std::string label, json;
        const Phase* phase;
        std::future<Result> run;
    };
    std::vector<Planned> planned;
    for (const Phase& phase : phases) {
        for (int round = 0; round < 2; ++round) {
            Trigger trigger = phase.trigger;
            trigger.delayMs += static_cast<int>(random() % static_cast<uint32_t>(phase.spreadMs));
            const std::string json =
                Tmp(std::string("signal_") + phase.name + std::to_string(round) + ".json");
            std::remove(json.c_str());
            Plan plan;
            plan.args = With(With(kChatty, phase.args), {"--json", json});
            plan.triggers = {trigger};
            const std::string label = std::string(phase.name) + " +" + std::to_string(trigger.delayMs) +
                                      " ms (seed " + std::to_string(seed) + ")";
            planned.push_back(
                {label, json, &phase, std::async(std::launch::async, [plan] { return RunHost(plan); })});
        }
    }
    for (Planned& p : planned) {
        const Result r = p.run.get();
        SCOPED_TRACE(p.label);
        EXPECT_FALSE(r.timedOut) << Describe(r);
        ASSERT_EQ(r.signal, 0) << "one request never ends the process\n" << Describe(r);
        EXPECT_EQ(SoundStatus(r.status, r.out), 0) << Describe(r);
        EXPECT_NE(r.out.find("[plexa-host] threads left       0"), std::string::npos)
            << r.out.substr(0, 2000);
        cli_test::JsonReader json;
        ASSERT_TRUE(json.Parse(ReadFile(p.json))) << "the summary file is whole";
        const std::string stoppedBy = json.Text("stopped_by");
        if (p.phase->stoppedBy != nullptr) {
            EXPECT_EQ(stoppedBy, p.phase->stoppedBy);
        } else {
            EXPECT_TRUE(stoppedBy == "duration" || stoppedBy == "SIGINT") << stoppedBy;
        }
        const std::string line =
            stoppedBy == "duration" ? "(run to its end)" : "(stopped by " + stoppedBy + ")";
        EXPECT_NE(r.out.find(line), std::string::npos) << "summary and file agree";
        EXPECT_EQ(json.Number("live_messages"), 0);
        EXPECT_EQ(json.Number("threads_left"), 0);
    }
}

TEST(CliEnding, ASecondRequestEndsAStopThatTakesLong) {
    Plan plan;
    plan.args = With(kChatty, {"--duration", "5", "--answer", "workers=1", "--answer", "processing_ms=5000"});
    plan.triggers = {{2, "Ctrl-C stops", 300, SIGINT}, {2, "stopping the test", 100, SIGINT}};
    const Result r = RunHost(plan);
    EXPECT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.signal, SIGINT) << Describe(r);
    EXPECT_NE(r.err.find("SIGINT: stopping the test (press Ctrl-C again to abort)"), std::string::npos)
        << Describe(r);
}

TEST(CliEnding, InputsThatBlockOrNeverEndAreInterruptedOrRefused) {
    const std::string chainFifo = Tmp("chain.fifo"), jsonFifo = Tmp("summary.fifo"),
                      mergeFifo = Tmp("merge.fifo"), logFifo = Tmp("module_log.fifo");
    for (const std::string& fifo : {chainFifo, jsonFifo, mergeFifo, logFifo}) {
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Trigger> triggers;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        // Nobody writes the FIFO: the host waits in its open until the request.
        {"chain FIFO without a writer",
         {chainFifo},
         {{2, "", 400, SIGINT, true}},
         2,
         "chain file " + chainFifo + ": cannot open: Interrupted system call (SIGINT came)"},
        {"summary FIFO without a reader",
         With(kChatty, {"--duration", "0.2", "--json", jsonFifo}),
         {{1, "[plexa-host] threads left", 300, SIGTERM, true}},
         4,
         "Interrupted system call"},
        {"merge input FIFO without a writer",
         {"merge", mergeFifo},
         {{2, "", 400, SIGINT, true}},
         2,
         mergeFifo + ": cannot open: Interrupted system call"},
        // Opened before the run blocks the stop signals for its threads: the request ends the wait.
        {"module log FIFO without a reader",
         With(kChatty, {"--duration", "1", "--module-log", logFifo}),
         {{2, "", 400, SIGINT, true}},
         2,
         "--module-log " + logFifo + ": cannot open: Interrupted system call (SIGINT came)"},
        {"endless chain", {"/dev/zero"}, {}, 2, "chain file /dev/zero: larger than the limit of 16 MiB"},
        {"endless merge input", {"merge", "/dev/zero"}, {}, 2, "/dev/zero: larger than the limit of 16 MiB"},
    };
    std::vector<std::future<Result>> runs;
    for (const Case& c : cases) {
        Plan plan;
        plan.args = c.args;
        plan.triggers = c.triggers;
        runs.push_back(std::async(std::launch::async, [plan] { return RunHost(plan); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Result r = runs[i].get();
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(r.timedOut) << Describe(r);
        EXPECT_EQ(r.signal, 0) << Describe(r);
        EXPECT_EQ(r.status, cases[i].status) << Describe(r);
        EXPECT_NE(r.err.find(cases[i].says), std::string::npos) << Describe(r);
    }
}

TEST(CliEnding, DamagedModulesAreRefusedWithWhatIsWrong) {
    const std::string module = ReadFile(PLEXA_MODULE_FILE);
    ASSERT_GT(module.size(), 4096u);
    std::ofstream(Tmp("half.so"), std::ios::binary) << module.substr(0, module.size() / 2);
    std::string arm = module;
    arm[18] = '\xb7';
    arm[19] = '\0';
    std::ofstream(Tmp("arm.so"), std::ios::binary) << arm;
    std::ofstream(Tmp("whole.so"), std::ios::binary) << module;
    // Bare names are files of the current folder: the child starts in the test's folder.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(PLEXA_TEST_TMP), 0);
    struct Case {
        const char* module;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"./half.so", 3, "the file is truncated"},
        {"half.so", 3, "the file is truncated"},
        {"arm.so", 3, "built for AArch64"},
        {"absent.so", 3, "cannot open the file: No such file or directory"},
        {"whole.so", 0, ""},
    };
    for (const Case& c : cases) {
        Plan plan;
        plan.args = {"--module", c.module, "--duration", "0.2", "--no-progress"};
        const Result r = RunHost(plan);
        SCOPED_TRACE(c.module);
        EXPECT_EQ(r.signal, 0) << Describe(r);
        EXPECT_EQ(SoundStatus(r.status, r.out), c.status) << Describe(r);
        if (c.status != 0) {
            EXPECT_NE(r.err.find(std::string("cannot load the module ") + c.module + ": " + c.says),
                      std::string::npos)
                << Describe(r);
        }
    }
    ASSERT_EQ(chdir(here), 0);
}

TEST(CliEnding, AStopDoesNotWaitOutThePutDelay) {
    // One place in each worker queue and a delay of 2^31-1 steps of 1 ms: the
    // answering workers wait in their puts when the client's workers stop.
    Plan plan;
    plan.args = With(kChatty, {"--duration", "0.5", "--arg", "max_waiting_messages=1", "--arg",
                               "max_delay_times=2147483647", "--answer", "workers=2"});
    const Result r = RunHost(plan);
    EXPECT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("[plexa-host] live messages      0"), std::string::npos) << r.out.substr(0, 2000);
}
