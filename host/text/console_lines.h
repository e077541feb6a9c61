// The host's lines on the console: each begins with "[plexa-host] ", so that
// they can be told from the module's (grep -v '^\[plexa-host\]').
#pragma once

#include <string>

namespace plexa_host {

inline constexpr char kHostLinePrefix[] = "[plexa-host] ";

// Whether the line that starts at `at` in `text` is one of the host's.
bool IsHostLine(const std::string& text, size_t at = 0);

// Every line of `text` with the prefix in front (a last line without its
// newline gets one).
std::string PrefixLines(const std::string& text);

}  // namespace plexa_host
