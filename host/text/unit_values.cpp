#include "host/text/unit_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plexa_host {

const char kSecondsForms[] = "seconds (30, 2.5) or a number with its unit: 500ms, 30s, 2m, 1h";
const char kLatencyForms[] = "a number with its unit: 800ns, 500us, 2ms, 1.5s";
const char kRateForms[] = "a number, with k, M or G for thousands, millions, billions: 50000, 100k, 1.5M";
const char kCountForms[] = "a whole number, with k, M or G for thousands, millions, billions: 0, 500, 2k";

namespace {

struct Unit {
    const char* name;
    double scale;
};

constexpr Unit kTimeUnits[] = {{"ns", 1e-9}, {"us", 1e-6}, {"ms", 1e-3},
                               {"s", 1.0},   {"m", 60.0},  {"h", 3600.0}};
constexpr Unit kScaleUnits[] = {{"k", 1e3}, {"K", 1e3}, {"M", 1e6}, {"G", 1e9}};

// The leading number of `text`: digits, an optional fraction, an optional
// exponent. The length it takes, 0 when there is none.
size_t NumberLength(const std::string& text) {
    size_t i = 0, digits = 0;
    auto digit = [&](size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    while (digit(i)) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (digit(i)) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (digit(j)) {
            while (digit(j)) ++j;
            i = j;
        }
    }
    return i;
}

// Number and unit: false when there is no number, or a unit that is not one
// of `units` (an empty unit is taken when `bare` is above 0, at that scale).
template <size_t N>
bool Split(const std::string& text, const Unit (&units)[N], double bare, double* value) {
    const size_t length = NumberLength(text);
    if (length == 0) return false;
    const double number = std::strtod(text.substr(0, length).c_str(), nullptr);
    size_t at = length;
    if (at < text.size() && text[at] == ' ') ++at;
    const std::string unit = text.substr(at);
    double scale = -1;
    if (unit.empty() && at == length) scale = bare;
    for (const Unit& u : units)
        if (unit == u.name) scale = u.scale;
    if (scale <= 0) return false;
    *value = number * scale;
    return std::isfinite(*value);
}

bool Refuse(const std::string& text, const char* what, const char* forms, std::string* problem) {
    *problem = "'" + text + "' is not " + what + ": give " + forms;
    return false;
}

}  // namespace

bool ParseSeconds(const std::string& text, double* seconds, std::string* problem) {
    if (!Split(text, kTimeUnits, 1.0, seconds)) return Refuse(text, "a duration", kSecondsForms, problem);
    return true;
}

bool ParseLatencyBound(const std::string& text, double* seconds, std::string* problem) {
    if (!Split(text, kTimeUnits, 0, seconds)) return Refuse(text, "a duration", kLatencyForms, problem);
    return true;
}

bool ParseRateValue(const std::string& text, double* perSecond, std::string* problem) {
    std::string plain = text;
    if (plain.size() > 2 && plain.compare(plain.size() - 2, 2, "/s") == 0) plain.resize(plain.size() - 2);
    if (!Split(plain, kScaleUnits, 1.0, perSecond)) return Refuse(text, "a rate", kRateForms, problem);
    return true;
}

bool ParseCount(const std::string& text, int64_t* count, std::string* problem) {
    double value = 0;
    constexpr double kMost = 9007199254740992.0;  // 2^53: every whole number up to it is exact
    if (!Split(text, kScaleUnits, 1.0, &value) || value > kMost || value != std::floor(value))
        return Refuse(text, "a count", kCountForms, problem);
    *count = static_cast<int64_t>(value);
    return true;
}

std::string PlainNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace plexa_host
