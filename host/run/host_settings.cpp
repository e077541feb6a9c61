/*
 * Lists the keys the host element accepts and parses its rate strictly.
 */
#include "host/run/host_settings.h"

#include <cmath>
#include <cstdlib>

namespace plexa_host {

const std::vector<std::string>& HostKeys() {
    static const std::vector<std::string> keys = {"rate"};
    return keys;
}

bool ParseRate(const std::string& text, double* rate, std::string* problem) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "5k" leaves *end at 'k' and is
    // refused. Empty text needs its own test, since *end is '\0' there too.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e9) {
        *problem = "'" + text + "' is not a rate of requests a second above 0 (at most 1e9)";
        return false;
    }
    *rate = value;
    return true;
}

}  // namespace plexa_host
