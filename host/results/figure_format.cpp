#include "host/results/figure_format.h"

#include <cstdio>

namespace plexa_host {

std::string FormatLatency(uint64_t ns) {
    char text[32];
    if (ns < 1000)
        std::snprintf(text, sizeof(text), "%llu ns", static_cast<unsigned long long>(ns));
    else if (ns < 1000000)
        std::snprintf(text, sizeof(text), "%.1f us", ns / 1e3);
    else if (ns < 1000000000)
        std::snprintf(text, sizeof(text), "%.2f ms", ns / 1e6);
    else
        std::snprintf(text, sizeof(text), "%.2f s", ns / 1e9);
    return text;
}

std::string FormatRate(double perSecond) {
    char text[32];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2f M", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f k", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f", perSecond);
    return text;
}

std::string FormatExactRate(double perSecond) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", perSecond);
    std::string shown = text;
    // Three decimals as the summary's JSON keeps them, without the zeros that say nothing.
    while (shown.find('.') != std::string::npos && (shown.back() == '0' || shown.back() == '.')) {
        const bool point = shown.back() == '.';
        shown.pop_back();
        if (point) break;
    }
    return shown;
}

std::string CompactCount(double count) {
    char text[32];
    if (count < 10000)
        std::snprintf(text, sizeof text, "%.0f", count);
    else if (count < 1e5)
        std::snprintf(text, sizeof text, "%.1f k", count / 1e3);
    else if (count < 1e6)
        std::snprintf(text, sizeof text, "%.0f k", count / 1e3);
    else if (count < 1e7)
        std::snprintf(text, sizeof text, "%.2f M", count / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f M", count / 1e6);
    return text;
}

}  // namespace plexa_host
