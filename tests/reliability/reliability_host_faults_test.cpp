// The answering service's faults as a user sets them on plexa-host's
// command line, in every test mode, answered inline and on workers: the
// process ends by itself with status 0, its summary shows no message left
// alive and no thread left running, and the refusals are counted.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_chain.h"
#include "tests/reliability/reliability_process.h"

namespace reliability {
namespace {

// Builds a table of runs, one for each combination of test mode, answer fault and worker setting,
// and puts each through a child process before judging any of them. A small pool of threads claims
// cases by index and stores each outcome at the same index, so the checks can pair a case with its
// result after the threads are joined. The flags set while the table is built decide which counts
// the checks demand.
struct HostFaultCase {
    std::string name;
    std::vector<std::string> args;
    const char* mode;      // "async", "sync", "bench"
    bool refuses = false;  // the answering service refuses requests
    bool losesAnswers = false;
};

// Three modes, six faults and two worker settings give 36 cases.
std::vector<HostFaultCase> Cases() {
    const std::pair<const char*, const char*> modes[] = {{"async", "0"}, {"sync", "2"}, {"bench", "1"}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> faults = {
        {"refuse", {"refuse_every=5"}},
        {"drop", {"drop_every=5"}},
        {"duplicate", {"duplicate_every=5"}},
        {"delay", {"delay_every=5", "delay_ms=3"}},
        {"misaddress_high", {"misaddress_every=5", "misaddress_index=1000"}},
        {"misaddress_negative", {"misaddress_every=5", "misaddress_index=-1"}},
    };
    std::vector<HostFaultCase> cases;
    for (const auto& [mode, flag] : modes) {
        for (const auto& [fault, settings] : faults) {
            for (const char* workers : {"0", "2"}) {
                HostFaultCase c;
                c.name = std::string("host_") + mode + "_" + fault + "_workers" + workers;
                c.mode = mode;
                // The benchmark sends no requests, so a refusing service has nothing to refuse
                // there.
                c.refuses = fault == "refuse" && std::string(mode) != "bench";
                // The prefix test covers both misaddress_high and misaddress_negative.
                c.losesAnswers = fault == "drop" || fault.rfind("misaddress", 0) == 0;
                c.args = {"--arg",    std::string("send_flag=") + flag,
                          "--arg",    "sendthread_num=2",
                          "--arg",    "thread_num=2",
                          "--arg",    "reg_wait_time=0",
                          "--arg",    "synprint_count=100",
                          "--answer", std::string("workers=") + workers};
                // Each setting needs its own --answer before it: delay with two workers ends in
                // --answer workers=2 --answer delay_every=5 --answer delay_ms=3.
                for (const std::string& setting : settings) {
                    c.args.push_back("--answer");
                    c.args.push_back(setting);
                }
                cases.push_back(c);
            }
        }
    }
    return cases;
}

std::string Tmp(const std::string& name) { return std::string(PLEXA_RELIABILITY_TMP) + "/" + name; }

// plexa-host's thread census can see a joined thread for a moment after
// its join (RunLoadTest, host/run/load_test.cpp) and then exits 4 with
// "threads left 1"; such a run is repeated once.
bool CensusFalseAlarm(const ProcessResult& r) {
    // SummaryNumber gives -1 for a line that is absent, so a run without a summary never matches.
    // Requiring zero live messages keeps a run that leaked one from being repeated.
    return r.Exited() && r.exitStatus == 4 && r.SummaryNumber("threads left") == 1 &&
           r.SummaryNumber("live messages") == 0;
}

TEST(HostFaults, EveryAnswerFaultInEveryModeEndsCleanly) {
    const std::vector<HostFaultCase> cases = Cases();
    // Sized up front: the runners write to separate elements at the same time, which needs no lock
    // as long as the vector never grows.
    std::vector<ProcessResult> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    for (int r = 0; r < 6; ++r) {
        runners.emplace_back([&] {
            // The atomic increment hands each index to one runner only; a runner ends when it
            // draws an index past the last case.
            for (size_t i = next++; i < cases.size(); i = next++) {
                std::vector<std::string> args{"--duration", "1",        "--no-progress", "--encoding",
                                              "gbk",        "--module", ModuleFile()};
                args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
                // The case name is unique, which keeps the output files of runs going on side by
                // side apart.
                results[i] = RunProcess(PLEXA_HOST_BIN, args, Tmp(cases[i].name));
                if (CensusFalseAlarm(results[i]))
                    results[i] = RunProcess(PLEXA_HOST_BIN, args, Tmp(cases[i].name));
            }
        });
    }
    // The results may be read only after this join.
    for (std::thread& runner : runners) runner.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        const HostFaultCase& c = cases[i];
        const ProcessResult& r = results[i];
        SCOPED_TRACE(c.name);
        // These three come first because exitStatus keeps its initial -1 unless the process ended
        // within its limit. A failed ASSERT ends the whole test, leaving later cases unchecked.
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.hung) << "plexa-host did not end\n" << r.HangText();
        ASSERT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.SummaryNumber("live messages"), 0) << r.out;
        EXPECT_EQ(r.SummaryNumber("threads left"), 0) << r.out;
        const long long answered = r.SummaryNumber("requests answered");
        const long long refused = r.SummaryNumber("refused forwards");
        // Catches a missing summary line, which reads as -1.
        ASSERT_GE(answered, 0) << r.out;
        if (std::string(c.mode) == "bench") {
            EXPECT_EQ(answered, 0);
            EXPECT_EQ(refused, 0);
            continue;
        }
        // A fault that loses answers only lifts this demand; a count of zero is then accepted, not
        // required.
        if (!c.losesAnswers) {
            EXPECT_GT(answered, 0);
        }
        if (c.refuses) {
            EXPECT_GT(refused, 0);
        } else {
            // The other faults act on answers to requests already accepted, so none may show up as
            // a refusal.
            EXPECT_EQ(refused, 0);
        }
    }
}

}  // namespace
}  // namespace reliability
