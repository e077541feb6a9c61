// The known name nearest to a mistyped one, for "did you mean ...?" hints.
#pragma once

#include <string>
#include <vector>

namespace plexa_host {

// The name of `known` nearest to `typed` (letters swapped, missing, extra or
// wrong, case counted lightly), or "" when none is near enough to be a typo.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known);

// The names of `known` that `typed` begins, as an abbreviation does
// ("--max-p" of "--max-p99"); none for fewer than two letters past the dashes.
std::vector<std::string> NamesBegunBy(const std::string& typed, const std::vector<std::string>& known);

// The hint for options, commands and the chain's keys alike: "; did you mean
// NAME?" for the name `typed` abbreviates, or "; did you mean A, B or C?" for
// up to three it may abbreviate, else for the nearest name; "" when none is
// near.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known);

}  // namespace plexa_host
