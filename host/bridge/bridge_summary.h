// The bridge's counts for the host's summary.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/bridge/request_bridge.h"
#include "host/results/run_series.h"

namespace plexa_bridge {

// The bridge's counts so far, by the names the run's series records them
// under (AnsweringSide::SeriesCounts: "nats_answered", ...): each second of
// the run then holds the bridge's figures of that second, the last
// part-second included.
plexa_host::NamedCounts BridgeSeriesCounts(const CRequestBridge& bridge);

// (label, value) lines, the same as text, and a JSON object for the
// summary's member named after the transport ("nats": {...}), with a line /
// an entry of "hosts" per serve and the figures of each second of the run's
// `series` in "per_second" (columns named by "per_second_columns"). The URL
// is shown without credentials.
std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CRequestBridge& bridge);

// The serves that stand far apart from the others, one sentence each
// ("serve srv-a answered nothing for 5.2 s from 3.0 s into the run while
// the others answered; ..."): a stretch without an answer while the others
// answered, a round-trip p99 ten times the others' (and 50 ms above), or
// ten times their late replies (and at least 100). None with one serve.
std::vector<std::string> ServeWarnings(const std::vector<ServeHostFigures>& hosts);
std::string BridgeSummaryJson(const CRequestBridge& bridge,
                              const std::vector<plexa_host::SeriesRecord>& series);

}  // namespace plexa_bridge
