// How a run's requests are paced and how long it lasts, chosen in this one
// place from the command line and the chain: --stages, else --rate, else the
// chain's <stage>s, else its <host rate>, else closed loop. A run of stages
// without a --duration lasts as long as its stages, counted from its first
// request (the registration and reg_wait_time come before it), and leaves
// no warm-up out unless one is asked for.
#pragma once

#include <vector>

#include "host/esb/rate_profile.h"
#include "host/run/chain_file.h"
#include "host/run/run_options.h"

namespace plexa_host {

struct LoadShape {
    double rate = 0;                // a constant rate; 0: none
    std::vector<RateStage> stages;  // stages; empty: none
    double durationSeconds = 0;     // 0: until a stop request
    bool endsWithStages = false;    // the run ends when the stages end
    double warmupSeconds = 0;

    bool Paced() const { return rate > 0 || !stages.empty(); }
    CRateProfile Profile() const { return stages.empty() ? CRateProfile(rate) : CRateProfile(stages); }
};

LoadShape ChooseLoadShape(const RunOptions& options, const Chain& chain);

}  // namespace plexa_host
