/*
 * Turns durations, rates and counts into short texts, choosing the unit by size. The tick versions
 * use %g, which drops needless zeros, while the others keep a fixed number of decimals for their
 * unit. FormatLatencyUtf8 and FormatPerSecond build on FormatLatency and FormatRate, so a change
 * to those shows in both.
 */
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

std::string FormatLatencyUtf8(uint64_t ns) {
    // Only a text ending in " us" is changed; the space in the match leaves "ms", "ns" and "s"
    // alone. One byte is replaced by the two of the UTF-8 sign.
    std::string text = FormatLatency(ns);
    if (text.size() > 3 && text.compare(text.size() - 3, 3, " us") == 0)
        text.replace(text.size() - 2, 1, "\xc2\xb5");
    return text;
}

std::string FormatLatencyTick(double ns) {
    struct Unit {
        double size;
        const char* name;
    };
    const Unit units[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "\xc2\xb5s"}, {1, "ns"}};
    // Largest unit first, so the first that fits wins: 2500000 gives "2.5 ms". Nanoseconds take
    // whatever is left, values below 1 included.
    for (const Unit& u : units) {
        if (ns >= u.size || u.size == 1) {
            char text[32];
            std::snprintf(text, sizeof text, "%g %s", ns / u.size, u.name);
            return text;
        }
    }
    return "";
}

std::string FormatPerSecondTick(double perSecond) {
    char text[32];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%g M/s", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%g k/s", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%g/s", perSecond);
    return text;
}

std::string FormatPerSecond(double perSecond) { return FormatRate(perSecond) + "/s"; }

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
    // Zeros go only while a point remains: "20000.000" shrinks to "20000." and then "20000",
    // keeping its own zeros, and "0.500" becomes "0.5".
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
    // Decimals shrink as the figure grows: 12345 gives "12.3 k", 562000 gives "562 k".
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
