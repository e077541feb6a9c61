/*
 * Marks the host's console lines with a prefix, recognises them again, and shortens counts for
 * progress lines.
 */
#include "host/run/console_lines.h"

#include <cstdio>
#include <cstring>

namespace plexa_host {

bool IsHostLine(const std::string& text, size_t at) {
    // `at` may equal the size, which gives false; beyond it, compare throws std::out_of_range.
    return text.compare(at, std::strlen(kHostLinePrefix), kHostLinePrefix) == 0;
}

std::string PrefixLines(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The newline stays with its line, so "a\nb" is cut into "a\n" and "b". Empty text yields
        // no line at all.
        end = end == std::string::npos ? text.size() : end + 1;
        out += kHostLinePrefix;
        out.append(text, at, end - at);
        if (out.back() != '\n') out += '\n';
        at = end;
    }
    return out;
}

// The unit follows from the size: 9999 stays "9999", 56234 becomes "56.2 k", and 1520000 becomes
// "1.52 M".
std::string CompactCount(double count) {
    char text[32];
    // Three or four figures whatever the size, so a line keeps its length.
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
