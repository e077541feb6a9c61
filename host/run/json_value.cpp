/*
 * Parses JSON text into a tree of JsonValue and offers lookup and construction of such values.
 * JsonValue::Parse hands the text to a recursive-descent parser, whose ParseValue picks a routine
 * by the first character and is called again for array items and object members. All routines
 * share one read position, and the first error unwinds the whole recursion as false, with its
 * reason kept for the final message.
 */
#include "host/run/json_value.h"

#include <cstdio>
#include <cstdlib>

namespace plexa_host {

// Single use: the position starts at 0 and is not reset. It writes JsonValue's fields directly.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : m_text(text) {}

    bool ParseDocument(JsonValue* out, std::string* error) {
        SkipSpace();
        if (!ParseValue(out, 0)) return Fail(error);
        SkipSpace();
        // One document holds one value, so "1 2" is refused rather than read as 1.
        if (m_pos != m_text.size()) {
            m_why = "text after the value";
            return Fail(error);
        }
        return true;
    }

private:
    // Each nesting level costs stack frames, so the depth is bounded. The outermost value has
    // depth 0, which lets 65 nested arrays pass and refuses a value inside the innermost.
    static constexpr int kMaxDepth = 64;

    // The offset is where reading stopped, which is often one past the offending character,
    // because many checks consume it first.
    bool Fail(std::string* error) {
        *error = m_why + " at offset " + std::to_string(m_pos);
        return false;
    }
    // Returns false so that a routine can record the reason and give up in one statement.
    bool Error(const char* why) {
        m_why = why;
        return false;
    }
    void SkipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    bool Literal(const char* word) {
        size_t n = 0;
        while (word[n] != '\0') ++n;
        // compare cuts its range at the end of the text, so a truncated "tru" is a plain mismatch.
        if (m_text.compare(m_pos, n, word) != 0) return Error("unknown literal");
        m_pos += n;
        return true;
    }

    // Expects white space to be skipped already. It looks at the first character without consuming
    // it; the chosen routine does that.
    bool ParseValue(JsonValue* out, int depth) {
        if (depth > kMaxDepth) return Error("nesting too deep");
        if (m_pos >= m_text.size()) return Error("unexpected end");
        char c = m_text[m_pos];
        switch (c) {
            case '{':
                return ParseObject(out, depth);
            case '[':
                return ParseArray(out, depth);
            case '"':
                out->m_type = JsonValue::Type::String;
                return ParseString(&out->m_string);
            case 't':
                out->m_type = JsonValue::Type::Bool;
                out->m_bool = true;
                return Literal("true");
            case 'f':
                out->m_type = JsonValue::Type::Bool;
                out->m_bool = false;
                return Literal("false");
            case 'n':
                out->m_type = JsonValue::Type::Null;
                return Literal("null");
            default:
                return ParseNumber(out);
        }
    }

    // Checks the form by hand and gives strtod just the accepted slice, so forms strtod alone
    // would take, such as "inf" or hexadecimal, do not slip in. Any character that starts no other
    // value also ends up here and gives "expected a value".
    bool ParseNumber(JsonValue* out) {
        size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
        size_t digits = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
        if (m_pos == digits) return Error("expected a value");
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            size_t frac = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
            if (m_pos == frac) return Error("digits expected after '.'");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            size_t exp = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
            if (m_pos == exp) return Error("digits expected in the exponent");
        }
        out->m_type = JsonValue::Type::Number;
        out->m_number = std::strtod(m_text.substr(start, m_pos - start).c_str(), nullptr);
        return true;
    }

    // The lead byte tells the length, and each further byte carries six bits behind 0x80. For
    // example, 0x20AC becomes E2 82 AC.
    static void AppendUtf8(std::string* s, uint32_t cp) {
        if (cp < 0x80) {
            s->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool ParseHex4(uint32_t* out) {
        // Checked once for all four digits, so the loop can index without a test of its own.
        if (m_pos + 4 > m_text.size()) return Error("short \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Error("bad \\u escape");
        }
        *out = v;
        return true;
    }

    // Called with the position on the opening quote; on success it is left just past the closing
    // one. Object keys go through here as well as string values.
    bool ParseString(std::string* out) {
        ++m_pos;  // the opening quote
        out->clear();
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') return true;
            // Without the unsigned cast, bytes of UTF-8 text above 0x7F would be negative where
            // char is signed, and would be refused here.
            if (static_cast<unsigned char>(c) < 0x20) return Error("control character in a string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (m_pos >= m_text.size()) break;
            char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    out->push_back('"');
                    break;
                case '\\':
                    out->push_back('\\');
                    break;
                case '/':
                    out->push_back('/');
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!ParseHex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
                        m_pos += 2;
                        uint32_t low = 0;
                        if (!ParseHex4(&low)) return false;
                        if (low < 0xDC00 || low >= 0xE000) return Error("bad surrogate pair");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    return Error("bad escape");
            }
        }
        return Error("unterminated string");
    }

    bool ParseArray(JsonValue* out, int depth) {
        out->m_type = JsonValue::Type::Array;
        ++m_pos;
        SkipSpace();
        // The empty array is handled apart because the loop demands a value on every pass, which
        // also makes "[1,]" an error.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            // The item is added first and parsed in place. Nested arrays grow their own m_items,
            // so the pointer to this item stays valid meanwhile.
            out->m_items.emplace_back();
            SkipSpace();
            if (!ParseValue(&out->m_items.back(), depth + 1)) return false;
            SkipSpace();
            if (m_pos >= m_text.size()) return Error("unterminated array");
            char c = m_text[m_pos++];
            if (c == ']') return true;
            if (c != ',') return Error("expected ',' or ']'");
        }
    }

    bool ParseObject(JsonValue* out, int depth) {
        out->m_type = JsonValue::Type::Object;
        ++m_pos;
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            // Tested on every pass, so a comma before the closing brace is an error.
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') return Error("expected a member name");
            std::string key;
            if (!ParseString(&key)) return false;
            SkipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') return Error("expected ':'");
            ++m_pos;
            SkipSpace();
            JsonValue value;
            if (!ParseValue(&value, depth + 1)) return false;
            // When a key occurs twice, the later value replaces the earlier one.
            out->m_members[key] = std::move(value);
            SkipSpace();
            if (m_pos >= m_text.size()) return Error("unterminated object");
            char c = m_text[m_pos++];
            if (c == '}') return true;
            if (c != ',') return Error("expected ',' or '}'");
        }
    }

    // Borrowed, not copied: the text must outlive the parser.
    const std::string& m_text;
    size_t m_pos = 0;
    std::string m_why;
};

// Null means there is no such member or this is not an object; a member whose value is JSON null
// still gives a pointer. The pointer refers into this object and must not be used after it is
// gone.
const JsonValue* JsonValue::Find(const std::string& key) const {
    if (m_type != Type::Object) return nullptr;
    auto it = m_members.find(key);
    return it == m_members.end() ? nullptr : &it->second;
}

JsonValue JsonValue::FromNumber(double value) {
    JsonValue v;
    v.m_type = Type::Number;
    v.m_number = value;
    return v;
}
JsonValue JsonValue::FromString(const std::string& text) {
    JsonValue v;
    v.m_type = Type::String;
    v.m_string = text;
    return v;
}
JsonValue JsonValue::FromBool(bool value) {
    JsonValue v;
    v.m_type = Type::Bool;
    v.m_bool = value;
    return v;
}
// Starts with no items; the type is set explicitly so that an empty array still counts as one.
JsonValue JsonValue::NewArray() {
    JsonValue v;
    v.m_type = Type::Array;
    return v;
}
JsonValue JsonValue::NewObject() {
    JsonValue v;
    v.m_type = Type::Object;
    return v;
}

// Resets *out first, so nothing from earlier use mixes with the new value. After a failure *out
// may hold the part read so far, so callers must go by the result.
bool JsonValue::Parse(const std::string& text, JsonValue* out, std::string* error) {
    *out = JsonValue();
    JsonParser parser(text);
    return parser.ParseDocument(out, error);
}

}  // namespace plexa_host
