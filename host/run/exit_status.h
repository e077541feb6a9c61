// Exit statuses of plexa-host, for scripts and CI.
#pragma once

namespace plexa_host {

inline constexpr int kExitOk = 0;
// A wrong command line or a chain file that cannot be used.
inline constexpr int kExitUsage = 2;
// The module cannot be loaded, is not the expected one, or its service
// cannot be created or initialised.
inline constexpr int kExitModule = 3;
// The run ended but is not sound: messages left alive, a management request
// that failed, a summary that could not be written.
inline constexpr int kExitRunFault = 4;
// The answering side was lost: the NATS server or the broker could not be
// reached at the start, no serve answered the registration, or the
// connection closed for good during the run (the summary is written, with
// the reason as "stopped_by").
inline constexpr int kExitSideLost = 5;
// The run is sound but missed a threshold it was given (--min-rate,
// --max-p99, --max-errors).
inline constexpr int kExitThresholdMissed = 6;
// The run measured nothing: no request answered after the warm-up (the
// asynchronous and synchronous tests; the codec benchmark sends none).
inline constexpr int kExitNothingMeasured = 7;
// `conduct`: not every agent finished its run (one failed, refused the
// test, vanished, or too few came); the others' summaries are merged and
// written. `agent`: no test came within --wait.
inline constexpr int kExitAgentsMissing = 8;

}  // namespace plexa_host
