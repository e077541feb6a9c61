// The conductor's progress line, a second at a time: the agents' combined
// figures and each agent's p99, within the console's width however many
// agents there are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plexa_nats {

struct ProgressFigures {
    double elapsed_s = 0, duration_s = 0;
    int running = 0, asked = 0;  // agents
    double rate = 0;             // answers a second, all agents
    uint64_t answered = 0, refused = 0, timed_out = 0;
};

// One agent's p99 of its last second, as its run shows it ("-" for none).
struct AgentP99 {
    std::string name;
    std::string text;
    uint64_t ns = 0;  // for finding the highest; 0 when not known
};

// The lines to print, each beginning with `prefix` and at most `width`
// columns. `oneLine` (a line redrawn in place): what fits, the figures first,
// then the highest p99 and whose it is. Otherwise the figures on the first
// line and the agents' p99s after them, continued on further lines broken
// between two agents.
std::vector<std::string> ProgressLines(const std::string& prefix, const ProgressFigures& figures,
                                       const std::vector<AgentP99>& agents, size_t width, bool oneLine);

}  // namespace plexa_nats
