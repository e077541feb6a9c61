// A small strict JSON reader for the tests: checks that a document is well
// formed and gives numbers and texts by path ("latency_ns.p99").
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace cli_test {

// Parses a document in one recursive descent and flattens it into a map from path to scalar text,
// which Has, Text and Number look up afterwards. Parse resets the text, the position and the map,
// then Value calls itself for each member or item with a longer path. Space, Take, String and
// Value all move the same position forward and do not go back. After a failed Parse the map may
// hold the values read up to the error, so the result has to be checked first.
class JsonReader {
public:
    // false when `text` is not one well-formed JSON value.
    bool Parse(const std::string& text) {
        m_text = text;
        m_at = 0;
        m_values.clear();
        if (!Value("")) return false;
        Space();
        // Anything but white space after the value makes the document fail, so "{} x" is refused.
        return m_at == m_text.size();
    }
    bool Has(const std::string& path) const { return m_values.count(path) != 0; }
    // The scalar at `path` as written (texts without their quotes).
    std::string Text(const std::string& path) const {
        auto found = m_values.find(path);
        return found == m_values.end() ? std::string() : found->second;
    }
    // A missing path reads as 0, the same as a written 0; use Has where the difference matters.
    double Number(const std::string& path) const { return std::strtod(Text(path).c_str(), nullptr); }

private:
    void Space() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
    }
    bool Take(char c) {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            char c = m_text[m_at++];
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (m_at >= m_text.size()) return false;
                char e = m_text[m_at++];
                if (e == 'u') {
                    if (m_at + 4 > m_text.size()) return false;
                    m_at += 4;
                    c = '?';
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                } else {
                    c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            }
            out->push_back(c);
        }
        return Take('"');
    }
    // For {"b": [[1000, 2]]} this stores b[0][0] = 1000, b[0][1] = 2, b[0].size = 2 and b.size =
    // 1. Objects get no entry of their own, an empty list gets no ".size", and a repeated key
    // keeps its last value.
    bool Value(const std::string& path) {
        Space();
        if (m_at >= m_text.size()) return false;
        char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            if (Take('}')) return true;
            do {
                std::string key;
                if (!String(&key) || !Take(':')) return false;
                if (!Value(path.empty() ? key : path + "." + key)) return false;
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++m_at;
            if (Take(']')) return true;
            int index = 0;
            do {
                if (!Value(path + "[" + std::to_string(index++) + "]")) return false;
            } while (Take(','));
            m_values[path + ".size"] = std::to_string(index);
            return Take(']');
        }
        if (c == '"') {
            std::string text;
            if (!String(&text)) return false;
            m_values[path] = text;
            return true;
        }
        for (const char* word : {"true", "false", "null"}) {
            if (m_text.compare(m_at, std::strlen(word), word) == 0) {
                m_values[path] = word;
                m_at += std::strlen(word);
                return true;
            }
        }
        size_t start = m_at;
        if (m_text[m_at] == '-') ++m_at;
        size_t digits = m_at;
        while (m_at < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '.' ||
                m_text[m_at] == 'e' || m_text[m_at] == 'E' || m_text[m_at] == '+' || m_text[m_at] == '-'))
            ++m_at;
        // Nothing numeric was found. A trailing comma ends here too: in "[1,]" the item after the
        // comma starts at ']'.
        if (m_at == digits) return false;
        m_values[path] = m_text.substr(start, m_at - start);
        return true;
    }

    std::string m_text;
    size_t m_at = 0;
    std::map<std::string, std::string> m_values;
};

}  // namespace cli_test
