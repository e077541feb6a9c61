#include "host/run/host_settings.h"

#include "host/text/unit_values.h"

namespace plexa_host {

const std::vector<std::string>& HostKeys() {
    static const std::vector<std::string> keys = {"rate"};
    return keys;
}

const std::vector<std::string>& StageKeys() {
    static const std::vector<std::string> keys = {"duration", "rate"};
    return keys;
}

bool ParseStage(const std::string& duration, const std::string& rate, double before, RateStage* stage,
                std::string* problem) {
    double seconds = 0;
    if (!ParseSeconds(duration, &seconds, problem)) return false;
    if (seconds > 1e9) {
        *problem = "'" + duration + "' is longer than a stage may be";
        return false;
    }
    double perSecond = before;
    if (rate != "hold") {
        if (!ParseRateValue(rate, &perSecond, problem)) {
            *problem += ", or hold";
            return false;
        }
        if (perSecond > 1e9) {
            *problem = "'" + rate + "' is above 1G requests a second";
            return false;
        }
    }
    *stage = {seconds, perSecond};
    return true;
}

bool ParseStages(const std::string& text, std::vector<RateStage>* stages, std::string* problem) {
    stages->clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t colon = item.find(':');
        RateStage stage;
        std::string why;
        if (colon == std::string::npos ||
            !ParseStage(item.substr(0, colon), item.substr(colon + 1),
                        stages->empty() ? 0 : stages->back().perSecond, &stage, &why)) {
            *problem = "'" + item +
                       "' is not a stage: give DURATION:RATE or DURATION:hold, e.g. 10s:1000,30s:hold" +
                       (why.empty() ? "" : " (" + why + ")");
            return false;
        }
        stages->push_back(stage);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (!StagesSendRequests(*stages)) {
        *problem = "'" + text + "' sends nothing: give a stage of some length whose rate is above 0";
        return false;
    }
    return true;
}

bool StagesSendRequests(const std::vector<RateStage>& stages) {
    double rate = 0;
    for (const RateStage& stage : stages) {
        if (stage.seconds > 0 && (rate > 0 || stage.perSecond > 0)) return true;
        rate = stage.perSecond;
    }
    return false;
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
