// The bridge's counts for the host's summary.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/bridge/request_bridge.h"

namespace plexa_bridge {

// (label, value) lines, the same as text, and a JSON object for the
// summary's member named after the transport ("nats": {...}), with a line / an entry of "hosts" per serve and
// the figures of each second in "per_second" (columns named by "per_second_columns"). The URL is shown
// without credentials.
std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CRequestBridge& bridge);
std::string BridgeSummaryJson(const CRequestBridge& bridge);

}  // namespace plexa_bridge
