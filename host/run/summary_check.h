// What `merge` accepts as a summary: the JSON object that plexa-host or serve
// writes, whose counts are whole numbers that can be added up exactly. A
// string, a negative number or a fraction where a count belongs, and any
// other JSON object, are refused rather than added into a result that looks
// sound.
#pragma once

#include <string>
#include <vector>

#include "host/run/json_value.h"

namespace plexa_host {

// The largest count that stays exact as a JSON number (a double): 2^53.
constexpr double kMostExactCount = 9007199254740992.0;

// One input: false with the reason in *error (the member's path and what is
// wrong with it).
bool CheckSummary(const JsonValue& summary, std::string* error);

// The inputs together: each member has the same kind in every input that has
// it, and the histogram counts added up stay exact. false with the input's
// name and the reason.
bool CheckSummariesAgree(const std::vector<JsonValue>& inputs, const std::vector<std::string>& names,
                         std::string* error);

}  // namespace plexa_host
