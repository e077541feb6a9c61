// Reading the JSON documents of this host (summaries, and the conductor's
// and agents' messages) as they come from a file or a peer. A text is
// parsed whole and refused when a member is given twice, a number lies
// beyond what a double holds or the nesting is deeper than any document of
// ours; its members are then read through accessors that check presence,
// type and range. Every refusal names the place (the file, or the peer and
// its message) and the member:
//
//   run.json: member rate.target_per_s: expected a number from 0 to 1e+09, found text "fast"
//
// The first refusal is kept; the reads after it do nothing and return false,
// so a reader reads every member it needs and looks at Ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/results/summary_json.h"

namespace plexa_host {

// Deeper than any document this host writes (a summary is 5 levels deep),
// and shallow enough for every reader that walks a document recursively.
inline constexpr size_t kMostJsonDepth = 64;
// The largest count a document may hold: past 2^53 a count no longer
// survives a reader that keeps numbers as doubles.
inline constexpr uint64_t kMostJsonCount = uint64_t{1} << 53;

// Parses `text` into *json; false with "<place> ..." in *error. `stopped`,
// when given, is asked now and then and ends the reading when it says so.
bool ParseJsonText(const std::string& text, const std::string& place, Json* json, std::string* error,
                   const std::function<bool()>& stopped = {});

class JsonList;

// The members of one object of a document.
class JsonMembers {
public:
    // `value` must be an object (else the first read fails); `place` names
    // the document in every refusal.
    JsonMembers(const Json& value, const std::string& place);

    bool Ok() const { return m_state->error.empty(); }
    const std::string& Error() const { return m_state->error; }
    bool Has(const char* key) const;
    // The member is there and null.
    bool Null(const char* key) const;
    // The names of the object's members, in their order.
    std::vector<std::string> Keys() const;
    // The object itself (an empty one after a refusal), to keep it whole.
    const Json& Value() const;

    // Each reads the member `key`, which must be there, into *out; false
    // (and *out as it was) when it is missing or not of the kind asked.
    bool Text(const char* key, std::string* out);
    bool Flag(const char* key, bool* out);
    // A whole number from 0 to `most`.
    bool Count(const char* key, uint64_t* out, uint64_t most = kMostJsonCount);
    // A whole number from `least` to `most`.
    bool Whole(const char* key, int64_t* out, int64_t least, int64_t most);
    // A number from `least` to `most`, fractions allowed.
    bool Number(const char* key, double* out, double least, double most);
    // A member that may be left out: `otherwise` where it is not there, read
    // as Count and Number read where it is.
    uint64_t CountOr(const char* key, uint64_t otherwise);
    double NumberOr(const char* key, double otherwise, double least = 0,
                    double most = static_cast<double>(kMostJsonCount));
    // The member as an object or a list; on a refusal, an empty one whose
    // reads do nothing.
    JsonMembers Object(const char* key);
    JsonList List(const char* key);
    // Every member of the object a text (a count), in one pass: an object
    // may have many members.
    bool AllTexts();
    bool AllCounts(uint64_t most = kMostJsonCount);

    // Refuses the member `key` in the reader's words: "<place>: member
    // <path>: <why>". The first refusal is kept.
    void Refuse(const char* key, const std::string& why);

private:
    friend class JsonList;
    struct State {
        std::string place;
        std::string error;
    };
    JsonMembers(const Json* value, std::shared_ptr<State> state, std::string path);
    // The member, or null after a refusal (which names it).
    const Json* Find(const char* key, const char* expected);
    std::string PathOf(const char* key) const;

    const Json* m_value;  // an object, or null after a refusal
    std::shared_ptr<State> m_state;
    std::string m_path;  // "" for the document, "rate", "series[2]", ...
};

// The items of one list of a document.
class JsonList {
public:
    size_t Size() const;
    bool Text(size_t index, std::string* out);
    bool Count(size_t index, uint64_t* out, uint64_t most = kMostJsonCount);
    bool Number(size_t index, double* out, double least, double most);
    JsonMembers Object(size_t index);
    JsonList List(size_t index);
    // Refuses the list itself unless it has from `least` to `most` items.
    bool Items(size_t least, size_t most);

private:
    friend class JsonMembers;
    JsonList(const Json* value, std::shared_ptr<JsonMembers::State> state, std::string path);
    const Json* At(size_t index, const char* expected);
    void RefuseAt(size_t index, const std::string& why);
    std::string PathOf(size_t index) const;

    const Json* m_value;  // a list, or null after a refusal
    std::shared_ptr<JsonMembers::State> m_state;
    std::string m_path;
};

}  // namespace plexa_host
