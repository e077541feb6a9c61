// The chain file's <host> element: settings of the host's own for the run,
// which the module never sees.
//
//   rate   requests a second in all, spread over the senders: the test runs
//          open loop at that rate (request_pacer.h); --rate overrides it
#pragma once

#include <string>
#include <vector>

namespace plexa_host {

// The keys of <host>, in the order the README lists them.
const std::vector<std::string>& HostKeys();

// A rate of requests a second: a plain number above 0 and at most 1e9
// (fractions allowed). false with the reason in *problem.
bool ParseRate(const std::string& text, double* rate, std::string* problem);

}  // namespace plexa_host
