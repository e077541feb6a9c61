#include "host/text/console_lines.h"

#include <algorithm>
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

size_t TextColumns(const std::string& text) {
    size_t columns = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

namespace {

// Bytes of the first `columns` characters of `text` (whole UTF-8 sequences).
size_t BytesOfColumns(const std::string& text, size_t columns) {
    size_t at = 0;
    for (size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) break;
    }
    return at;
}

// The units that follow a figure, with what may end the phrase after them.
bool IsUnit(std::string word) {
    while (!word.empty() && std::string(",;:.)").find(word.back()) != std::string::npos) word.pop_back();
    for (const char* unit : {"ns", "us", "\xc2\xb5s", "ms", "s", "k", "M", "k/s", "M/s", "/s", "%"})
        if (word == unit) return true;
    return false;
}

}  // namespace

std::string WrapLines(const std::string& first, const std::string& rest, const std::string& text,
                      size_t width) {
    std::string out;
    std::string line = first;
    bool lineHasWord = false;
    size_t at = 0;
    while (at < text.size()) {
        // The spaces between two words are kept as written, unless the line breaks there.
        const size_t wordAt = text.find_first_not_of(' ', at);
        if (wordAt == std::string::npos) break;
        const std::string gap = at == 0 ? "" : text.substr(at, wordAt - at);
        at = wordAt;
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        // A unit stays with its number: "2.5" and "ms" are one word here.
        while (end < text.size()) {
            const size_t next = text.find_first_not_of(' ', end);
            if (next == std::string::npos) break;
            size_t nextEnd = text.find(' ', next);
            if (nextEnd == std::string::npos) nextEnd = text.size();
            if (!IsUnit(text.substr(next, nextEnd - next))) break;
            end = nextEnd;
        }
        std::string word = text.substr(at, end - at);
        at = end;
        while (!word.empty()) {
            const size_t used = TextColumns(line) + (lineHasWord ? gap.size() : 0);
            const size_t room = used < width ? width - used : 0;
            if (TextColumns(word) <= room) {
                line += (lineHasWord ? gap : "") + word;
                lineHasWord = true;
                break;
            }
            if (lineHasWord) {
                out += line + "\n";
                line = rest;
                lineHasWord = false;
                continue;
            }
            // Longer than a whole line: as much as fits, up to its last '/' when it has one.
            size_t cut = BytesOfColumns(word, std::max<size_t>(room, 1));
            const size_t slash = word.rfind('/', cut - 1);
            if (slash != std::string::npos && slash > 0) cut = slash + 1;
            out += line + word.substr(0, cut) + "\n";
            word.erase(0, cut);
            line = rest;
        }
    }
    return out + line + "\n";
}

}  // namespace plexa_host
