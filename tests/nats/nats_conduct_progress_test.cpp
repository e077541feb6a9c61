// The conductor's progress line within the console's width for any number
// of agents: wrapped between agents in a log, shortened to the highest p99
// on a line redrawn in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/nats/conduct_progress.h"

namespace {

using plexa_nats::AgentP99;
using plexa_nats::ProgressFigures;
using plexa_nats::ProgressLines;

// Counts UTF-8 characters, not bytes, taking one column for each. Continuation bytes have 10 as
// their top bits and are skipped: a two-byte character such as C2 B5 counts once, for its C2.
size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

// Values rise with the index, so each agent differs and the last is the highest. Agent 2 shows
// "12.25 ms" and carries 12250000 ns; the text and the number have to agree.
std::vector<AgentP99> Agents(int count) {
    std::vector<AgentP99> agents;
    for (int i = 0; i < count; ++i)
        agents.push_back({"generator-" + std::to_string(i), std::to_string(10 + i) + ".25 ms",
                          static_cast<uint64_t>(10 + i) * 1000000 + 250000});
    return agents;
}

TEST(ConductProgress, EveryAgentsP99IsShownOnceWithinTheWidth) {
    ProgressFigures f;
    f.elapsed_s = 13;
    f.duration_s = 30;
    // The running and asked figures are set apart from the agents passed in, so the head of the
    // line stays the same for each count.
    f.running = f.asked = 40;
    f.rate = 2.17e6;
    f.answered = 12345678;
    f.refused = 12;
    f.timed_out = 3456;
    for (int count : {1, 2, 5, 40}) {
        SCOPED_TRACE(count);
        const std::vector<AgentP99> agents = Agents(count);
        const std::vector<std::string> lines = ProgressLines("[conduct] ", f, agents, 80, false);
        std::string all;
        for (const std::string& line : lines) {
            EXPECT_LE(Columns(line), 80u) << line;
            // rfind with position 0 looks only at the start, so this says that wrapped lines
            // repeat the prefix too.
            EXPECT_EQ(line.rfind("[conduct] ", 0), 0u) << line;
            // The line break stays in the joined text, so an entry split over two lines would not
            // be found below.
            all += line + "\n";
        }
        EXPECT_NE(lines.front().find("13/30 s  40/40 agents  2.17 M/s  12.3 M answered  12 refused"),
                  std::string::npos)
            << all;
        for (const AgentP99& a : agents) {
            // Whole on one line: name and value are never parted.
            const std::string entry = a.name + " " + a.text;
            EXPECT_NE(all.find(entry), std::string::npos) << all;
            // The first and last find at one place mean a single occurrence. The space after the
            // name keeps "generator-1 " from matching inside "generator-11 ".
            EXPECT_EQ(all.find(entry), all.rfind(entry)) << all;
        }
    }
}

TEST(ConductProgress, ALineRedrawnInPlaceShowsTheHighestP99) {
    ProgressFigures f;
    f.elapsed_s = 3;
    f.duration_s = 4;
    f.running = f.asked = 3;
    f.rate = 217e3;
    f.answered = 630e3;
    std::vector<AgentP99> agents = Agents(3);
    // Puts the highest value, 12.25 ms, first, so taking the last agent's would give 10.25 ms and
    // fail.
    std::swap(agents[0], agents[2]);
    const std::vector<std::string> lines = ProgressLines("[conduct] ", f, agents, 79, true);
    ASSERT_EQ(lines.size(), 1u);
    // No agent is named, only the highest value remains. A refused count of 0 is still shown,
    // whereas the time-outs, left unset here, do not appear.
    EXPECT_EQ(lines[0], "[conduct] 3/4 s  3/3 agents  217 k/s  630 k answered  0 refused  p99 12.25 ms");
}

}  // namespace
