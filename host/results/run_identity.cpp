/*
 * Renders a time point as UTC text: whole seconds become calendar fields through UtcFields and the
 * remainder the fraction, so 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
 */
#include "host/results/run_identity.h"

#include <cstdio>

namespace plexa_host {

std::string UtcIso8601(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::tm utc{};
    UtcFields(static_cast<std::time_t>(ms / 1000), &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

}  // namespace plexa_host
