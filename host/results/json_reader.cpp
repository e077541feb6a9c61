/*
 * Parses JSON text into a document and reads typed values out of it, with refusals that name the
 * place of the fault. ParseJsonText drives CheckedBuilder, which fills the document event by event
 * and stops at the first fault. JsonMembers and JsonList then walk the result; the readers made
 * from one root share a State that keeps the first refusal. Once it is set, further typed reads
 * return false and List sizes read as 0, so a caller can read a whole structure and check for an
 * error once at the end. The readers point into the document, which must outlive them.
 */
#include "host/results/json_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plexa_host {

namespace {

// nlohmann's id for a number that does not fit a double (1e400).
constexpr int kNumberOverflow = 406;

// What a value is, for a refusal: `text "many"`, `the number -3`, `a list`.
std::string Found(const Json* value) {
    if (value == nullptr) return "nothing";
    if (value->is_string()) {
        std::string text = value->get_ref<const std::string&>();
        const bool cut = text.size() > 40;
        // The cut counts bytes and may split a UTF-8 character; the `replace` handler below then
        // writes a replacement character where dump would otherwise throw.
        if (cut) text.resize(40);
        // As JSON writes it: quotes and control characters escaped, so the line stays one line.
        std::string shown = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        // Put before the closing quote, so a cut text reads "abc..." with the dots inside.
        if (cut) shown.insert(shown.size() - 1, "...");
        return "text " + shown;
    }
    if (value->is_number()) return "the number " + value->dump();
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_object()) return "an object";
    if (value->is_array()) return "a list";
    return "null";
}

// Builds the document as the parser reads it, keeping the path to the value
// being read, so that a member given twice, a number out of range and
// nesting too deep are named where they are.
class CheckedBuilder {
public:
    // Both arguments are held by address, not copied, so they must outlive the builder.
    CheckedBuilder(Json* root, const std::function<bool()>& stopped) : m_root(root), m_stopped(stopped) {}

    // These are the events that the library's sax_parse calls by name. A false from one of them
    // ends the parse at once, which is how a refusal or a stop request gets out.
    bool null() { return Put(Json(nullptr)); }
    bool boolean(bool v) { return Put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return Put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return Put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return Put(Json(v)); }
    bool string(std::string& v) { return Put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return Fail("holds binary data"); }
    bool start_object(std::size_t) { return Open(Json::object()); }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool key(std::string& name) {
        Frame& frame = m_frames.back();
        // The set takes a copy of the name before the move below. In {"x": {"a": 1, "a": 2}} the
        // second `a` is refused as "member x.a: given twice".
        if (!frame.keys.insert(name).second) return Fail("member " + PathHere(name) + ": given twice");
        frame.key = std::move(name);
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t byte, const std::string& token, const nlohmann::json::exception& e) {
        // The library reports such a number as a parse error, although its syntax is right, so it
        // gets wording of its own with the path. In {"a": [1, 1e400]} that path is a[1].
        if (e.id == kNumberOverflow) {
            const std::string where =
                m_frames.empty() ? "" : "member " + PathHere(m_frames.back().key) + ": ";
            return Fail(where + "the number " + token + " lies beyond the range of a number");
        }
        // The library's words after its own prefix, which name what it met.
        std::string what = e.what();
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) what = what.substr(colon + 2);
        // Set without the leading colon that Fail writes; ParseJsonText tells the two forms apart
        // by it.
        m_error = "is not JSON: " + what + " (byte " + std::to_string(byte) + ")";
        return false;
    }

    const std::string& Error() const { return m_error; }

private:
    // One open object or list. `container` points into the document and stays valid while the
    // frame is open: the parent's storage grows only when a next sibling is added, and by then
    // this frame has been popped.
    struct Frame {
        Json* container;
        std::string key;                       // objects: the member being read
        std::unordered_set<std::string> keys;  // objects: the members read so far
    };

    // Walks the frames from the root. The outer ones use the key they are at, the innermost one
    // uses `key`, as its own may not be set yet. For {"a": [{"b": the result is a[0].b. In the
    // innermost list the value has not been added, so its index is the present size; in an outer
    // list the open item is already counted, hence the 1 less.
    std::string PathHere(const std::string& key) const {
        std::string path;
        for (size_t i = 0; i < m_frames.size(); ++i) {
            const Frame& f = m_frames[i];
            const std::string& name = i + 1 < m_frames.size() ? f.key : key;
            if (f.container->is_array()) {
                const size_t items = f.container->size();
                // An open list's last item is the one being read.
                path += "[" + std::to_string(i + 1 < m_frames.size() ? items - 1 : items) + "]";
            } else {
                path += (path.empty() ? "" : ".") + name;
            }
        }
        return path;
    }

    bool Fail(const std::string& why) {
        if (m_error.empty()) m_error = ": " + why;
        return false;
    }

    // The new value's place: the root, the open list's end, or the open object's member.
    Json* Place(Json value) {
        // No open frame means that the value is the document itself, be it a container or a lone
        // scalar.
        if (m_frames.empty()) {
            *m_root = std::move(value);
            return m_root;
        }
        Json* container = m_frames.back().container;
        if (container->is_array()) {
            auto& items = container->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // The key is known to be new: appended without a search of the members before.
        auto& members = container->get_ref<Json::object_t&>();
        // The object type keeps its members in a vector, and its own insertion searches them all,
        // which would make the cost of a large object grow with the square of its size. Calling
        // the vector's emplace_back is right only because key() has refused duplicates. The key is
        // copied, since the frame still needs it for the paths of what lies within the value.
        members.Json::object_t::Container::emplace_back(m_frames.back().key, std::move(value));
        return &members.back().second;
    }

    bool Put(Json value) {
        Place(std::move(value));
        // A large document takes a while: a stop request is heard within it.
        if (m_stopped && ++m_sinceAsked >= kValuesBetweenAsks) {
            m_sinceAsked = 0;
            if (m_stopped()) return Fail("reading ended by a stop request");
        }
        return true;
    }

    bool Open(Json container) {
        // Tested before the container is placed, so exactly kMostJsonDepth open levels pass and
        // one more is refused.
        if (m_frames.size() >= kMostJsonDepth)
            return Fail("nested deeper than " + std::to_string(kMostJsonDepth) + " levels");
        // The container enters the document while empty and is filled there through the pointer,
        // so closing it needs no more than dropping its frame.
        Json* placed = Place(std::move(container));
        m_frames.push_back({placed, {}, {}});
        return true;
    }

    bool Close() {
        m_frames.pop_back();
        return true;
    }

    static constexpr int kValuesBetweenAsks = 65536;

    Json* m_root;
    const std::function<bool()>& m_stopped;
    int m_sinceAsked = 0;
    std::vector<Frame> m_frames;
    std::string m_error;
};

}  // namespace

bool ParseJsonText(const std::string& text, const std::string& place, Json* json, std::string* error,
                   const std::function<bool()>& stopped) {
    // Built apart from the caller's value, so that `*json` keeps what it held when the parse
    // fails.
    Json document;
    CheckedBuilder builder(&document, stopped);
    if (!Json::sax_parse(text, &builder) || !builder.Error().empty()) {
        // A text that begins with a colon follows `place` directly, as in "place: member a: given
        // twice"; the other form needs a space, as in "place is not JSON: ...".
        const std::string& why = builder.Error();
        *error = place + (why.empty() ? " is not JSON" : why.front() == ':' ? why : " " + why);
        return false;
    }
    *json = std::move(document);
    return true;
}

// Starts a new State, which the readers made from this one by Object and List share. A root that
// is no object is refused at once and its pointer cleared, so later reads fail without touching
// it.
JsonMembers::JsonMembers(const Json& value, const std::string& place)
    : m_value(&value), m_state(std::make_shared<State>()) {
    m_state->place = place;
    if (!value.is_object()) {
        m_state->error = place + ": expected an object, found " + Found(&value);
        m_value = nullptr;
    }
}

// For a nested reader. `value` is null when the member was missing or of the wrong kind; the
// refusal then already stands in the shared state.
JsonMembers::JsonMembers(const Json* value, std::shared_ptr<State> state, std::string path)
    : m_value(value), m_state(std::move(state)), m_path(std::move(path)) {}

std::string JsonMembers::PathOf(const char* key) const { return m_path.empty() ? key : m_path + "." + key; }

// Has, Null, Value and Keys look at the value alone: they record no refusal, and still answer
// after one has been recorded.
bool JsonMembers::Has(const char* key) const { return m_value != nullptr && m_value->contains(key); }

// True only for a member that is present and null; a missing one gives false, so it takes Has to
// tell missing from set.
bool JsonMembers::Null(const char* key) const {
    if (m_value == nullptr) return false;
    auto found = m_value->find(key);
    return found != m_value->end() && found->is_null();
}

const Json& JsonMembers::Value() const {
    // Static, so that the reference returned for a refused value stays valid after the call.
    static const Json empty = Json::object();
    return m_value != nullptr ? *m_value : empty;
}

std::vector<std::string> JsonMembers::Keys() const {
    std::vector<std::string> keys;
    if (m_value != nullptr)
        for (const auto& member : m_value->items()) keys.push_back(member.key());
    return keys;
}

void JsonMembers::Refuse(const char* key, const std::string& why) {
    // The first refusal stays. Later ones are often mere results of it and would hide the cause.
    if (m_state->error.empty()) m_state->error = m_state->place + ": member " + PathOf(key) + ": " + why;
}

// The common step of the typed reads. Null means that the caller has nothing more to report:
// either a refusal stood before, or the missing member has just been refused. `expected` must read
// on after the word "expected".
const Json* JsonMembers::Find(const char* key, const char* expected) {
    if (!Ok() || m_value == nullptr) return nullptr;
    auto found = m_value->find(key);
    if (found == m_value->end()) {
        Refuse(key, std::string("expected ") + expected + ", found nothing");
        return nullptr;
    }
    return &*found;
}

namespace {

// A whole number as a float holds it (no fraction, within 2^63 either side of 0).
bool WholeFloat(const Json& v, double* out) {
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    // The upper bound is exclusive because 2^63 is a double but does not fit an int64_t, while
    // -2^63 does. Outside this range the caller's cast would be undefined. 1e3 passes as 1000, 1.5
    // does not.
    if (!std::isfinite(d) || std::floor(d) != d || d < -0x1p63 || d >= 0x1p63) return false;
    *out = d;
    return true;
}

// Takes the three forms in which the library holds numbers, and leaves `*out` alone on failure.
// Both bounds are inclusive.
bool ReadWhole(const Json* v, int64_t* out, int64_t least, int64_t most) {
    if (v == nullptr) return false;
    int64_t value = 0;
    double d = 0;
    // Asked first, because is_number_integer is true for unsigned values too, and reading one
    // above INT64_MAX as signed would give a negative number.
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;
        value = static_cast<int64_t>(u);
    } else if (v->is_number_integer()) {
        value = v->get<int64_t>();
    } else if (WholeFloat(*v, &d)) {
        value = static_cast<int64_t>(d);
    } else {
        return false;
    }
    if (value < least || value > most) return false;
    *out = value;
    return true;
}

// With the widest bound the words leave it out; with 10 they are "a count of at most 10".
std::string CountWords(uint64_t most) {
    return most == kMostJsonCount ? "a count" : "a count of at most " + std::to_string(most);
}

bool ReadText(const Json* v, std::string* out) {
    if (v == nullptr || !v->is_string()) return false;
    *out = v->get<std::string>();
    return true;
}

bool ReadCount(const Json* v, uint64_t* out, uint64_t most) {
    if (v == nullptr) return false;
    // Unsigned values are compared as such, so counts above INT64_MAX pass where `most` allows
    // them. The rest goes through ReadWhole: 5.0 is taken as 5, and -1 fails the lower bound of 0,
    // which also makes the cast to unsigned exact.
    if (v->is_number_unsigned()) {
        if (v->get<uint64_t>() > most) return false;
        *out = v->get<uint64_t>();
        return true;
    }
    int64_t value = 0;
    if (!ReadWhole(v, &value, 0, INT64_MAX) || static_cast<uint64_t>(value) > most) return false;
    *out = static_cast<uint64_t>(value);
    return true;
}

bool ReadNumber(const Json* v, double* out, double least, double most) {
    if (v == nullptr || !v->is_number()) return false;
    // Whole numbers are taken too; one beyond 2^53 may be rounded to the nearest double before the
    // bounds are checked.
    const double d = v->get<double>();
    if (!std::isfinite(d) || d < least || d > most) return false;
    *out = d;
    return true;
}

std::string NumberWords(double least, double most) {
    // Room enough for both bounds, as %g writes six significant digits at most. A bound with more
    // digits therefore appears rounded in the message, while the check uses its full value.
    char text[96];
    // The widest bound reads as none: its digits say nothing to a reader.
    if (most >= static_cast<double>(kMostJsonCount))
        std::snprintf(text, sizeof text, "a number of %g or more", least);
    else
        std::snprintf(text, sizeof text, "a number from %g to %g", least, most);
    return text;
}

}  // namespace

// The pattern of the typed reads: Find refuses a missing member, the Read function checks kind and
// range, and a misfit is refused here with what was found. `*out` is written on success alone.
bool JsonMembers::Text(const char* key, std::string* out) {
    const Json* v = Find(key, "a text");
    if (v == nullptr) return false;
    if (ReadText(v, out)) return true;
    Refuse(key, "expected a text, found " + Found(v));
    return false;
}

bool JsonMembers::Flag(const char* key, bool* out) {
    const Json* v = Find(key, "true or false");
    if (v == nullptr) return false;
    if (v->is_boolean()) {
        *out = v->get<bool>();
        return true;
    }
    Refuse(key, "expected true or false, found " + Found(v));
    return false;
}

bool JsonMembers::Count(const char* key, uint64_t* out, uint64_t most) {
    // Worded before the lookup, since Find needs it for a missing member, and kept in a variable
    // so that the pointer from c_str() stays valid for the call.
    const std::string expected = CountWords(most);
    const Json* v = Find(key, expected.c_str());
    if (v == nullptr) return false;
    if (ReadCount(v, out, most)) return true;
    Refuse(key, "expected " + expected + ", found " + Found(v));
    return false;
}

bool JsonMembers::Whole(const char* key, int64_t* out, int64_t least, int64_t most) {
    const std::string expected =
        "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    const Json* v = Find(key, expected.c_str());
    if (v == nullptr) return false;
    if (ReadWhole(v, out, least, most)) return true;
    Refuse(key, "expected " + expected + ", found " + Found(v));
    return false;
}

bool JsonMembers::Number(const char* key, double* out, double least, double most) {
    const std::string expected = NumberWords(least, most);
    const Json* v = Find(key, expected.c_str());
    if (v == nullptr) return false;
    if (ReadNumber(v, out, least, most)) return true;
    Refuse(key, "expected " + expected + ", found " + Found(v));
    return false;
}

// A missing member gives `otherwise` without a refusal. One that is present but wrong, null
// included, gives it too but records the refusal, so the caller must still check for an error.
uint64_t JsonMembers::CountOr(const char* key, uint64_t otherwise) {
    uint64_t value = otherwise;
    if (Has(key) && !Count(key, &value)) return otherwise;
    return value;
}

// Treats missing and wrong members as CountOr does; `otherwise` itself is not held against the
// bounds.
double JsonMembers::NumberOr(const char* key, double otherwise, double least, double most) {
    double value = otherwise;
    if (Has(key) && !Number(key, &value, least, most)) return otherwise;
    return value;
}

// Checks every member and stops at the first that is no text, naming it. An empty object passes;
// after an earlier refusal the answer is false.
bool JsonMembers::AllTexts() {
    if (!Ok() || m_value == nullptr) return false;
    std::string text;
    for (auto it = m_value->begin(); it != m_value->end(); ++it)
        if (!ReadText(&*it, &text)) {
            Refuse(it.key().c_str(), "expected a text, found " + Found(&*it));
            return false;
        }
    return true;
}

// The same check for counts; the values read are dropped, as only their fit matters here.
bool JsonMembers::AllCounts(uint64_t most) {
    if (!Ok() || m_value == nullptr) return false;
    uint64_t count = 0;
    for (auto it = m_value->begin(); it != m_value->end(); ++it)
        if (!ReadCount(&*it, &count, most)) {
            Refuse(it.key().c_str(), "expected " + CountWords(most) + ", found " + Found(&*it));
            return false;
        }
    return true;
}

// Returns a reader even when the member is missing or wrong, so calls can be chained: in
// Object("a").Object("b") a missing `a` is the one refusal reported, and the second step adds
// none.
JsonMembers JsonMembers::Object(const char* key) {
    const Json* v = Find(key, "an object");
    if (v != nullptr && !v->is_object()) {
        Refuse(key, "expected an object, found " + Found(v));
        v = nullptr;
    }
    return JsonMembers(v, m_state, PathOf(key));
}

JsonList JsonMembers::List(const char* key) {
    const Json* v = Find(key, "a list");
    if (v != nullptr && !v->is_array()) {
        Refuse(key, "expected a list, found " + Found(v));
        v = nullptr;
    }
    return JsonList(v, m_state, PathOf(key));
}

JsonList::JsonList(const Json* value, std::shared_ptr<JsonMembers::State> state, std::string path)
    : m_value(value), m_state(std::move(state)), m_path(std::move(path)) {}

// Reads as 0 after any refusal in the shared state, so a loop that tests Size() on each turn ends
// as soon as one of its reads fails.
size_t JsonList::Size() const { return m_value != nullptr && m_state->error.empty() ? m_value->size() : 0; }

std::string JsonList::PathOf(size_t index) const { return m_path + "[" + std::to_string(index) + "]"; }

// Both bounds are inclusive. For a list of 5, Items(3, 3) reports "expected 3 items, found 5", and
// Items(1, 4) "expected from 1 to 4 items, found 5".
bool JsonList::Items(size_t least, size_t most) {
    if (!m_state->error.empty() || m_value == nullptr) return false;
    const size_t size = m_value->size();
    if (size >= least && size <= most) return true;
    const std::string expected = least == most
                                     ? std::to_string(least)
                                     : "from " + std::to_string(least) + " to " + std::to_string(most);
    m_state->error = m_state->place + ": member " + m_path + ": expected " + expected + " items, found " +
                     std::to_string(size);
    return false;
}

// The list's counterpart of JsonMembers::Find: null means that a refusal stands or that the index
// past the end has just been refused, so callers return without adding one.
const Json* JsonList::At(size_t index, const char* expected) {
    if (!m_state->error.empty() || m_value == nullptr) return nullptr;
    if (index < m_value->size()) return &(*m_value)[index];
    RefuseAt(index, std::string("expected ") + expected + ", found nothing");
    return nullptr;
}

void JsonList::RefuseAt(size_t index, const std::string& why) {
    if (m_state->error.empty()) m_state->error = m_state->place + ": member " + PathOf(index) + ": " + why;
}

bool JsonList::Text(size_t index, std::string* out) {
    const Json* v = At(index, "a text");
    if (v == nullptr) return false;
    if (ReadText(v, out)) return true;
    RefuseAt(index, "expected a text, found " + Found(v));
    return false;
}

bool JsonList::Count(size_t index, uint64_t* out, uint64_t most) {
    const std::string expected = CountWords(most);
    const Json* v = At(index, expected.c_str());
    if (v == nullptr) return false;
    if (ReadCount(v, out, most)) return true;
    RefuseAt(index, "expected " + expected + ", found " + Found(v));
    return false;
}

bool JsonList::Number(size_t index, double* out, double least, double most) {
    const std::string expected = NumberWords(least, most);
    const Json* v = At(index, expected.c_str());
    if (v == nullptr) return false;
    if (ReadNumber(v, out, least, most)) return true;
    RefuseAt(index, "expected " + expected + ", found " + Found(v));
    return false;
}

JsonMembers JsonList::Object(size_t index) {
    const Json* v = At(index, "an object");
    if (v != nullptr && !v->is_object()) {
        RefuseAt(index, "expected an object, found " + Found(v));
        v = nullptr;
    }
    // The path goes on from the item: member `b` of item 1 in list `a` is named a[1].b.
    return JsonMembers(v, m_state, PathOf(index));
}

JsonList JsonList::List(size_t index) {
    const Json* v = At(index, "a list");
    if (v != nullptr && !v->is_array()) {
        RefuseAt(index, "expected a list, found " + Found(v));
        v = nullptr;
    }
    // Lists within lists add one index each, so item 0 of item 1 in `a` is named a[1][0].
    return JsonList(v, m_state, PathOf(index));
}

}  // namespace plexa_host
