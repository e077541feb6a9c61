// plexa-host and its serve as the bridge's process tests run them, whatever
// the transport: one run waited for, a serve in the background, the JSON
// summaries they leave, and the check that every request a bridge
// published was settled exactly once. POSIX only, header-only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"

namespace bridge_test {

using Json = nlohmann::json;

struct HostRun {
    int status = -1;
    std::string out, err;
};

// plexa-host with `args`, waited for up to `limitMs`; `during` runs while it runs.
inline HostRun RunHost(const std::vector<std::string>& args, int limitMs = 60000,
                       const std::function<void()>& during = {},
                       const std::vector<std::string>& environment = {}) {
    const std::string stem = child_process::UniqueStem(testing::TempDir(), "bridge_host");
    child_process::Plan plan;
    plan.program = PLEXA_HOST_BIN;
    plan.args = args;
    plan.environment = environment;
    plan.outPath = stem + ".out";
    plan.errPath = stem + ".err";
    child_process::Child child(plan);
    if (during) during();
    HostRun run;
    if (child.WaitFor(std::chrono::milliseconds(limitMs))) run.status = child.ExitStatus();
    run.out = child.Out();
    run.err = child.Err();
    return run;
}

// `plexa-host serve ARGS` in the background, ready once it says it answers.
class ServeProcess {
public:
    explicit ServeProcess(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {}) {
        child_process::Plan plan;
        plan.program = PLEXA_HOST_BIN;
        plan.args = {"serve"};
        plan.args.insert(plan.args.end(), args.begin(), args.end());
        plan.environment = environment;
        const std::string stem = child_process::UniqueStem(testing::TempDir(), "bridge_serve");
        plan.outPath = stem + ".out";
        plan.errPath = stem + ".err";
        m_child = std::make_unique<child_process::Child>(plan);
        m_ready =
            loopback_server::WaitUntil([this] {
                return m_child->Ended() || m_child->Out().find("[serve] answering") != std::string::npos;
            }) &&
            !m_child->Ended();
    }
    bool Ready() const { return m_ready; }
    // Its exit status once it ended by itself (its --duration); -1 if it did not.
    int Wait() { return m_child->WaitFor(std::chrono::seconds(60)) ? m_child->ExitStatus() : -1; }
    // Stops it as Ctrl-C would and waits.
    int Stop() {
        m_child->Signal(SIGINT);
        return Wait();
    }
    std::string Out() const { return m_child->Out(); }
    std::string Err() const { return m_child->Err(); }

private:
    std::unique_ptr<child_process::Child> m_child;
    bool m_ready = false;
};

// `a` with `b` after it.
inline std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Json ReadJson(const std::string& path) {
    return Json::parse(child_process::ReadFile(path), nullptr, false);
}

inline uint64_t Count(const Json& j, const char* key) { return j.value(key, uint64_t{0}); }

// Every request a bridge published ends as exactly one of these (towards a
// target the registration is answered by the bridge and never published).
inline void ExpectEveryRequestSettled(const Json& bridge) {
    EXPECT_EQ(Count(bridge, "published"),
              Count(bridge, "answered") -
                  (bridge.value("target", false) ? Count(bridge, "registrations") : 0) +
                  Count(bridge, "timed_out") + Count(bridge, "refused_by_serve") +
                  Count(bridge, "refused_by_broker") + Count(bridge, "answered_at_stop") +
                  Count(bridge, "open_at_stop") + Count(bridge, "undeliverable"))
        << bridge.dump();
}

// A run answered by a serve of ours: nothing timed out, late or unreadable
// on the bridge (the summary's member `bridge`), and serve's count adds up
// to the run's.
inline void ExpectServeAndRunCountTheSame(const Json& summary, const Json& bridge, const Json& served) {
    EXPECT_EQ(Count(bridge, "timed_out") + Count(bridge, "late") + Count(bridge, "malformed"), 0u)
        << bridge.dump();
    // The registration is a real answer of the bridge's and none of the summary's.
    EXPECT_EQ(Count(summary, "answered") + 1, Count(bridge, "answered"));
    // Every reply serve sent was taken: delivered, or settled at the stop.
    EXPECT_EQ(Count(served, "served"), Count(bridge, "answered") + Count(bridge, "answered_at_stop"));
}

// A run answered by a service of the user's, which answered `answered`
// requests: each answer measured, nothing timed out or unreadable, and
// every request it answered came back.
inline void ExpectTargetAnsweredEveryRequest(const Json& summary, const Json& bridge, uint64_t answered) {
    EXPECT_EQ(Count(summary.at("latency_ns"), "samples"), Count(summary, "answered"));
    EXPECT_GT(Count(summary.at("latency_ns"), "p50"), 0u);
    EXPECT_EQ(Count(bridge, "timed_out") + Count(bridge, "malformed"), 0u) << bridge.dump();
    // The registration is answered by the bridge; every request the service answered came back.
    EXPECT_EQ(Count(bridge, "registrations"), 1u);
    EXPECT_EQ(answered,
              Count(bridge, "answered") - 1 + Count(bridge, "answered_at_stop") + Count(bridge, "late"));
    ExpectEveryRequestSettled(bridge);
}

// A run whose broker went away and came back: the outage counted, the link
// not lost, and answers in the run's last full second of at least
// `minSeconds`.
inline void ExpectAnswersAfterTheRestart(const Json& bridge, size_t minSeconds) {
    EXPECT_GE(Count(bridge, "disconnects"), 1u) << bridge.dump();
    EXPECT_FALSE(bridge.value("lost", true));
    // Answers came after the restart too.
    const Json& seconds = bridge.at("per_second");
    ASSERT_GE(seconds.size(), minSeconds);
    EXPECT_GT(seconds[seconds.size() - 2][0].get<uint64_t>(), 0u) << seconds.dump();
}

}  // namespace bridge_test
