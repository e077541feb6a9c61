// The chain file's <host> element: settings of the host's own for the run,
// which the module never sees.
//
//   rate   requests a second in all, spread over the senders: the test runs
//          open loop at that rate (request_pacer.h); --rate overrides it
//   <stage duration="10s" rate="500k"/>, one child element a stage: the rate
//          moves from the stage before's (0 before the first) to `rate` over
//          `duration`; rate="hold" keeps it (rate_profile.h); --stages and
//          --rate override them
#pragma once

#include <string>
#include <vector>

#include "host/esb/rate_profile.h"

namespace plexa_host {

// The keys of <host>, in the order the README lists them.
const std::vector<std::string>& HostKeys();

// A rate of requests a second: a plain number above 0 and at most 1e9
// (fractions allowed). false with the reason in *problem.
bool ParseRate(const std::string& text, double* rate, std::string* problem);

// The keys of a <stage>.
const std::vector<std::string>& StageKeys();

// One stage from its two texts: a duration of 0 or more (0: a jump) and a
// rate of 0 or more, or "hold" for `before`'s. false with the reason.
bool ParseStage(const std::string& duration, const std::string& rate, double before, RateStage* stage,
                std::string* problem);
// "10s:1000,30s:hold,5s:0": stages as --stages takes them. false with the
// reason, which shows the form.
bool ParseStages(const std::string& text, std::vector<RateStage>* stages, std::string* problem);
// Whether stages send anything: some stage of some length, some rate above 0.
bool StagesSendRequests(const std::vector<RateStage>& stages);

}  // namespace plexa_host
