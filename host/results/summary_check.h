// The shape of the summaries this host writes (a run's, serve's, and what
// merge and conduct make of them), checked member by member before anything
// reads or adds them up: each documented member that is there has its type
// and range, so that plot, merge and conduct meet no text where a count
// belongs. Members of other names (the counts an answering side adds of its
// own) are left to the code that reads them.
#pragma once

#include <string>

#include "host/results/summary_json.h"

namespace plexa_host {

// false with "<place>: member <M>: expected ..., found ..." in *error. The
// format must be one of this host's (kRunSummaryFormat, kServeSummaryFormat).
bool CheckSummary(const Json& summary, const std::string& place, std::string* error);

}  // namespace plexa_host
