// The bridge's counts for the host's summary.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/nats/nats_bridge.h"

namespace plexa_nats {

// (label, value) lines, the same as text, and a JSON object for
// "nats": {...}, with a line / an entry of "hosts" per serve and the figures
// of each second in "per_second" (columns named by "per_second_columns").
// The URL is shown without credentials.
std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CNatsBridge& bridge);
std::string BridgeSummaryJson(const CNatsBridge& bridge);

}  // namespace plexa_nats
