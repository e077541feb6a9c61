#include "host/cli/unit_options.h"

#include <string>

#include "host/text/unit_values.h"

namespace plexa_host {

namespace {

constexpr double kMostSeconds = 1e9;

// A validator that rewrites the value as its plain number; its description
// stays empty, as the help text says the unit already.
template <typename Parse>
CLI::Validator Rewriting(Parse parse) {
    return CLI::Validator(
        [parse](std::string& text) -> std::string {
            std::string problem;
            std::string plain;
            if (!parse(text, &plain, &problem)) return problem;
            text = plain;
            return {};
        },
        "");
}

}  // namespace

CLI::Validator SecondsValue(bool zeroAllowed) {
    return Rewriting([zeroAllowed](const std::string& text, std::string* plain, std::string* problem) {
        double seconds = 0;
        if (!ParseSeconds(text, &seconds, problem)) return false;
        if (seconds > kMostSeconds || (zeroAllowed ? seconds < 0 : seconds <= 0)) {
            *problem = "'" + text + "' is not " + (zeroAllowed ? "0 or more seconds" : "a duration above 0");
            return false;
        }
        *plain = PlainNumber(seconds);
        return true;
    });
}

CLI::Validator LatencyValue() {
    return Rewriting([](const std::string& text, std::string* plain, std::string* problem) {
        double seconds = 0;
        if (!ParseLatencyBound(text, &seconds, problem)) return false;
        *plain = PlainNumber(seconds);
        return true;
    });
}

CLI::Validator RateValue(bool zeroAllowed, double most) {
    return Rewriting([zeroAllowed, most](const std::string& text, std::string* plain, std::string* problem) {
        double rate = 0;
        if (!ParseRateValue(text, &rate, problem)) return false;
        if (rate > most || (!zeroAllowed && rate <= 0)) {
            *problem = "'" + text + "' is not a rate " + (zeroAllowed ? "of 0 or more" : "above 0") +
                       " (at most " + PlainNumber(most) + ")";
            return false;
        }
        *plain = PlainNumber(rate);
        return true;
    });
}

CLI::Validator CountValue() {
    return Rewriting([](const std::string& text, std::string* plain, std::string* problem) {
        int64_t count = 0;
        if (!ParseCount(text, &count, problem)) return false;
        *plain = std::to_string(count);
        return true;
    });
}

}  // namespace plexa_host
