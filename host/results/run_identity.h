// Where and when a run ran, for its summary: the machine's name and UTC
// times in ISO 8601 (the platform's part: run_identity_posix.cpp,
// run_identity_windows.cpp).
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace plexa_host {

// The machine's host name; "unknown" when the system does not say.
std::string HostName();
// "2026-12-25T15:49:56.123Z".
std::string UtcIso8601(std::chrono::system_clock::time_point when);

// The platform's part of UtcIso8601: the calendar fields of a UTC time.
void UtcFields(std::time_t seconds, std::tm* utc);

}  // namespace plexa_host
