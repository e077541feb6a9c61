// Checks of the options whose values carry a unit (unit_values.h): each
// takes the forms people type and hands the option its plain number, so
// that every command reads "30s", "100k" and "2ms" the same way.
#pragma once

#include <CLI/CLI.hpp>

namespace plexa_host {

// Seconds: 0 or more, or above 0; a bare number is seconds.
CLI::Validator SecondsValue(bool zeroAllowed);
// A latency bound in seconds, with its unit, 0 or more.
CLI::Validator LatencyValue();
// Per second: 0 or more, or above 0, and at most `most`.
CLI::Validator RateValue(bool zeroAllowed, double most = 1e9);
// A whole number, 0 or more.
CLI::Validator CountValue();

}  // namespace plexa_host
