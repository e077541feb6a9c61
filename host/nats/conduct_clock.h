// An agent's clock against the conductor's: measured by probes over the
// control link, and every time an agent reports converted to the
// conductor's clock, so that the runs of agents whose clocks disagree are
// compared and merged as they happened.
#pragma once

#include <cstdint>
#include <string>

#include "host/nats/control_link.h"
#include "host/results/summary_json.h"

namespace plexa_nats {

struct ClockReadingFigures {
    int64_t round_trip_ns = 0;  // of the probe kept
    int64_t offset_ns = 0;      // the agent's clock minus ours
};

// Five probes to `subject`; the one with the shortest round trip is kept,
// its reading lying closest to the middle of the exchange. false with why
// in *error (no answer, a refused reading, a clock more than a day away).
bool CompareClocks(ControlLink* link, const std::string& subject, ClockReadingFigures* out,
                   std::string* error);

// "31.7 years ahead of", "2.5 days behind", "30.0 s ahead of".
std::string ClockDistance(int64_t offsetNs);

// A summary's start_utc and end_utc moved from an agent's clock to ours by
// its offset (the series' times count from the start, so they follow);
// false with *error when the summary has no such times.
bool ToConductorClock(plexa_host::Json* summary, int64_t offsetNs, std::string* error);

// "2026-12-25T18:23:01.250Z" as ms since 1970; false when it is not of that form.
bool ParseUtcMs(const std::string& text, int64_t* ms);

}  // namespace plexa_nats
