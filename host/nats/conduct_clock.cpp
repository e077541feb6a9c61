/*
 * Measures how far an agent's clock lies from the conductor's, and moves the agent's reported
 * times by that distance. CompareClocks sends numbered probes and yields an offset, agent minus
 * conductor; ToConductorClock subtracts such an offset from a summary's start and end, read with
 * ParseUtcMs. Both sides rely on that sign, so it can only change in both together. No state is
 * kept here: the caller carries the offset from one call to the other.
 */
#include "host/nats/conduct_clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "host/nats/agent_wire.h"
#include "host/results/run_identity.h"

namespace plexa_nats {

namespace {

constexpr int kClockProbes = 5;
constexpr int kRequestMs = 2000;
// An agent whose clock lies further from ours than this is left out: its
// runs would not overlap ours in time, and merge refuses such runs.
constexpr int64_t kMostClockOffsetNs = int64_t{24} * 3600 * 1'000'000'000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count to the year before, which puts the leap day last in its year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: 25 December gives (153 * 9 + 2) / 5 + 24 = 299.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 comes here as era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

bool CompareClocks(ControlLink* link, const std::string& subject, ClockReadingFigures* out,
                   std::string* error) {
    int64_t best = -1;
    for (int i = 0; i < kClockProbes; ++i) {
        std::string reply, problem;
        const int64_t sent = UnixNs();
        // One failed request ends the comparison, even after good probes; *out may then be partly
        // filled and counts only when true is returned.
        if (!link->Request(subject, Encode(ClockProbe{static_cast<uint64_t>(i)}), kRequestMs, &reply,
                           &problem)) {
            *error = "its clock was not read: " + problem;
            return false;
        }
        const int64_t back = UnixNs();
        ClockReading reading;
        if (!Decode(reply, &reading, &problem)) {
            *error = "its clock reading is refused: " + problem;
            return false;
        }
        // An answer to another probe would be paired with the wrong send time. It is skipped, not
        // asked again.
        if (reading.sequence != static_cast<uint64_t>(i)) continue;
        // Both readings lie within 0 to kLatestUnixNs: their difference holds.
        const int64_t trip = back - sent;
        // Takes the agent to have read its clock halfway: sent at 1000 ms, back at 1010, reading
        // 1035 gives +30 ms. The error is at most half the trip, hence the shortest one wins.
        const int64_t offset = reading.agent_unix_ns - (sent + trip / 2);
        if (offset > kMostClockOffsetNs || offset < -kMostClockOffsetNs) {
            *error = "its clock reads " + ClockDistance(offset) +
                     " this conductor's (more than a day apart); set the agent's clock";
            return false;
        }
        if (best < 0 || trip < best) {
            best = trip;
            out->round_trip_ns = trip;
            out->offset_ns = offset;
        }
    }
    if (best < 0) *error = "its clock was not read: no clock probe was answered in order";
    return best >= 0;
}

std::string ClockDistance(int64_t offsetNs) {
    const double seconds = std::fabs(static_cast<double>(offsetNs)) / 1e9;
    char text[64];
    if (seconds >= 365.25 * 86400)
        std::snprintf(text, sizeof text, "%.1f years", seconds / (365.25 * 86400));
    else if (seconds >= 86400)
        std::snprintf(text, sizeof text, "%.1f days", seconds / 86400);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return std::string(text) + (offsetNs > 0 ? " ahead of" : " behind");
}

bool ParseUtcMs(const std::string& text, int64_t* ms) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, milli = 0, used = 0;
    // %n is not counted in the 7 and is stored only once the Z has matched; without the Z, `used`
    // stays 0 and the length test refuses the text.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &s, &milli,
                    &used) != 7 ||
        used != static_cast<int>(text.size()) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
        s > 60 || y < 1970)
        return false;
    *ms = ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + int64_t{s} * 1000 + milli;
    return true;
}

// With an offset of +30 s, 18:23:01.250 becomes 18:22:31.250. When end_utc fails, start_utc has
// already been moved.
bool ToConductorClock(plexa_host::Json* summary, int64_t offsetNs, std::string* error) {
    for (const char* key : {"start_utc", "end_utc"}) {
        auto found = summary->find(key);
        int64_t ms = 0;
        if (found == summary->end() || !found->is_string() || !ParseUtcMs(found->get<std::string>(), &ms)) {
            *error = std::string("its summary has no ") + key + " of the form 2026-12-25T18:23:01.250Z";
            return false;
        }
        // To the nearest millisecond, the times' own resolution.
        const int64_t ours = ms - static_cast<int64_t>(std::llround(static_cast<double>(offsetNs) / 1e6));
        *found = plexa_host::UtcIso8601(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::milliseconds(ours))));
    }
    return true;
}

}  // namespace plexa_nats
