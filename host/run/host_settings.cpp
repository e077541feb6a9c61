#include "host/run/host_settings.h"

#include "host/text/unit_values.h"

namespace plexa_host {

const std::vector<std::string>& HostKeys() {
    static const std::vector<std::string> keys = {"rate"};
    return keys;
}

bool ParseRate(const std::string& text, double* rate, std::string* problem) {
    double value = 0;
    if (!ParseRateValue(text, &value, problem)) return false;
    if (value <= 0 || value > 1e9) {
        *problem = "'" + text + "' is not a rate of requests a second above 0 (at most 1G)";
        return false;
    }
    *rate = value;
    return true;
}

}  // namespace plexa_host
