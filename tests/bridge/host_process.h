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

}  // namespace bridge_test
