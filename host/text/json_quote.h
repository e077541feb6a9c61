// JSON string literals for the summaries the host writes and reads.
#pragma once

#include <string>

namespace plexa_host {

// The text as a JSON string literal, quotes included; control characters
// escaped, every other byte (UTF-8 included) kept as it is.
std::string JsonQuote(const std::string& text);

}  // namespace plexa_host
