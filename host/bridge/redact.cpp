#include "host/bridge/redact.h"

namespace plexa_bridge {

namespace {

// Characters that end the authority part of a URL (and so the search for
// the '@' of its user information).
bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
           c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

std::string RedactCredentials(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t scheme_end = text.find("://", pos);
        if (scheme_end == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        size_t authority = scheme_end + 3;
        out.append(text, pos, authority - pos);
        size_t end = authority;
        while (end < text.size() && !EndsAuthority(text[end])) ++end;
        // The last '@' wins: a password may itself hold an unescaped '@'.
        size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= authority && at < end) {
            out.append("***");
            out.append(text, at, end - at);
        } else {
            out.append(text, authority, end - authority);
        }
        pos = end;
    }
    return out;
}

}  // namespace plexa_bridge
