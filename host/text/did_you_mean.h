// The known name nearest to a mistyped one, for "did you mean ...?" hints.
#pragma once

#include <string>
#include <vector>

namespace plexa_host {

// The name of `known` nearest to `typed` (letters swapped, missing, extra or
// wrong, case counted lightly), or "" when none is near enough to be a typo.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known);

// "; did you mean NAME?" for the nearest name, or "" when there is none.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known);

}  // namespace plexa_host
