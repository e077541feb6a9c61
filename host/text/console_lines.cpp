#include "host/text/console_lines.h"

#include <cstdio>
#include <cstring>

namespace plexa_host {

bool IsHostLine(const std::string& text, size_t at) {
    return text.compare(at, std::strlen(kHostLinePrefix), kHostLinePrefix) == 0;
}

std::string PrefixLines(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        out += kHostLinePrefix;
        out.append(text, at, end - at);
        if (out.back() != '\n') out += '\n';
        at = end;
    }
    return out;
}

}  // namespace plexa_host
