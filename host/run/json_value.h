#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/text/json_quote.h"

namespace plexa_host {

// A parsed JSON document: enough for reading summaries back. Numbers are
// kept as doubles (exact for integers below 2^53, which covers every count
// a summary holds).
class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type() const { return m_type; }
    bool IsObject() const { return m_type == Type::Object; }
    bool IsArray() const { return m_type == Type::Array; }
    bool IsNumber() const { return m_type == Type::Number; }
    bool IsString() const { return m_type == Type::String; }

    double Number(double fallback = 0) const { return m_type == Type::Number ? m_number : fallback; }
    bool Bool(bool fallback = false) const { return m_type == Type::Bool ? m_bool : fallback; }
    const std::string& String() const { return m_string; }
    const std::vector<JsonValue>& Items() const { return m_items; }
    const std::map<std::string, JsonValue>& Members() const { return m_members; }
    // The member `key`, or null when this is no object or has no such member.
    const JsonValue* Find(const std::string& key) const;

    static JsonValue FromNumber(double value);
    static JsonValue FromString(const std::string& text);
    static JsonValue FromBool(bool value);
    static JsonValue NewArray();
    static JsonValue NewObject();
    std::vector<JsonValue>& MutableItems() { return m_items; }
    std::map<std::string, JsonValue>& MutableMembers() { return m_members; }

    // Parses `text` whole; false with *error (and a position) when it is not
    // one well-formed JSON value. Nesting deeper than 64 levels is refused.
    static bool Parse(const std::string& text, JsonValue* out, std::string* error);

private:
    friend class JsonParser;
    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0;
    std::string m_string;
    std::vector<JsonValue> m_items;
    std::map<std::string, JsonValue> m_members;
};

}  // namespace plexa_host
