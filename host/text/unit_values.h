// Durations, rates and counts as people type them, for every option, the
// chain's <host> settings and conduct alike:
//
//   durations   500ms, 30s, 2m, 1h, 250us, 800ns; a bare number is seconds
//   latencies   2ms, 500us, 1.5s: the unit is required (a bound without one
//               is too easy to get wrong by a factor of a thousand)
//   rates       100k, 1.5M, 2G, 50000, each optionally followed by /s
//   counts      2k, 1.5M, 0: whole numbers after the scale
//
// A number is decimal digits with an optional fraction and exponent; a space
// may stand between it and its unit. Nothing else is accepted: no sign, no
// "inf", no hexadecimal. Each parser gives false with a sentence that shows
// the accepted forms.
#pragma once

#include <cstdint>
#include <string>

namespace plexa_host {

// Seconds; a bare number is seconds.
bool ParseSeconds(const std::string& text, double* seconds, std::string* problem);
// Seconds; the unit is required.
bool ParseLatencyBound(const std::string& text, double* seconds, std::string* problem);
// Per second.
bool ParseRateValue(const std::string& text, double* perSecond, std::string* problem);
// A whole number of at most 2^53.
bool ParseCount(const std::string& text, int64_t* count, std::string* problem);

// The forms each kind accepts, as the errors and --help show them.
extern const char kSecondsForms[];
extern const char kLatencyForms[];
extern const char kRateForms[];
extern const char kCountForms[];

// A value as the plain decimal text a number option reads back exactly.
std::string PlainNumber(double value);

}  // namespace plexa_host
