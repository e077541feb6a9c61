#include "host/nats/conduct_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/results/figure_format.h"
#include "host/text/console_lines.h"

namespace plexa_nats {

namespace {

using plexa_host::CompactCount;
using plexa_host::TextColumns;

constexpr char kGap[] = "  ";

// The combined figures, most wanted first.
std::vector<std::string> FigureParts(const ProgressFigures& f) {
    char time[48];
    std::snprintf(time, sizeof time, "%.0f/%.0f s", std::floor(std::min(f.elapsed_s, f.duration_s)),
                  f.duration_s);
    std::vector<std::string> parts = {
        time, std::to_string(f.running) + "/" + std::to_string(f.asked) + " agents",
        CompactCount(f.rate) + "/s", CompactCount(static_cast<double>(f.answered)) + " answered",
        CompactCount(static_cast<double>(f.refused)) + " refused"};
    if (f.timed_out) parts.push_back(CompactCount(static_cast<double>(f.timed_out)) + " timed out");
    return parts;
}

// Adds `part` to `line` when it fits within `width`; false when it does not.
bool Append(std::string* line, bool first, const std::string& part, size_t width) {
    const std::string added = (first ? "" : kGap) + part;
    if (TextColumns(*line) + TextColumns(added) > width) return false;
    *line += added;
    return true;
}

}  // namespace

std::vector<std::string> ProgressLines(const std::string& prefix, const ProgressFigures& figures,
                                       const std::vector<AgentP99>& agents, size_t width, bool oneLine) {
    std::vector<std::string> lines(1, prefix);
    bool first = true;
    for (const std::string& part : FigureParts(figures)) {
        // A part that does not fit: dropped on a line redrawn in place, else on a line of its own.
        if (Append(&lines.back(), first, part, width)) {
            first = false;
        } else if (!oneLine) {
            lines.push_back(prefix + "  ");
            Append(&lines.back(), true, part, width);
        }
    }
    if (agents.empty()) return lines;
    if (oneLine) {
        const AgentP99* highest = &agents.front();
        for (const AgentP99& a : agents)
            if (a.ns > highest->ns) highest = &a;
        if (!Append(&lines.back(), first, "p99 " + highest->text + " " + highest->name, width))
            Append(&lines.back(), first, "p99 " + highest->text, width);
        return lines;
    }
    // Every agent's p99, on this line when all of them fit, else on lines of their own.
    std::string all = "p99";
    for (size_t i = 0; i < agents.size(); ++i)
        all += (i ? ", " : " ") + agents[i].name + " " + agents[i].text;
    if (Append(&lines.back(), first, all, width)) return lines;
    const std::string more = prefix + "  ";
    std::string line = more + "p99";
    bool lineEmpty = true;
    for (size_t i = 0; i < agents.size(); ++i) {
        const std::string entry = agents[i].name + " " + agents[i].text + (i + 1 < agents.size() ? "," : "");
        if (!lineEmpty && TextColumns(line) + 1 + TextColumns(entry) > width) {
            lines.push_back(line);
            line = more + "   ";
        }
        line += " " + entry;
        lineEmpty = false;
    }
    lines.push_back(line);
    return lines;
}

}  // namespace plexa_nats
