/*
 * Turns the messages between conductor and agents into JSON text and back, and builds the subjects
 * they travel on. Each Encode gathers its members into one JSON object and writes it through Text.
 * Each Decode wraps the text in a Message, reads the members through its checks and asks Ok at the
 * end, so a refusal found on the way becomes the caller's error. KindOf and SenderOf only skim the
 * top level, so a message can be routed before it is decoded. A result travels as Parts:
 * SplitResult cuts its encoded text, and ResultAssembly collects the pieces, joins them by index
 * and decodes the whole.
 */
#include "host/nats/agent_wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

#include "host/results/json_reader.h"
#include "host/results/summary_check.h"
#include "host/run/run_options.h"
#include "host/text/input_file.h"

namespace plexa_nats {

namespace {

using plexa_host::Json;

// The most parts a result may come in, far above any summary's; what the
// parts hold in all is bound by ResultAssembly.
constexpr uint32_t kMostParts = 4096;
// More steps than any sweep runs (its rising rates and narrowings).
constexpr uint64_t kMostSweepSteps = 100000;
// The longest p99 text a progress record shows ("12.34 ms").
constexpr size_t kLongestShortText = 32;

// A text as JSON writes it (quotes and control characters escaped), cut short.
std::string Quoted(const std::string& text) {
    // The cut counts bytes and may fall inside a UTF-8 character. The replace handler then writes
    // U+FFFD for the broken bytes, where the default handler would throw while an error text is
    // being built.
    return Json(text.substr(0, 64)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// %g keeps six significant digits, so 0.5 shows as "0.5" and 1234567 as "1.23457e+06"; the longest
// such text fits the buffer easily.
std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One message of a kind, parsed whole; its members are read through Members().
class Message {
public:
    // The member reader needs a document from the start, so it is first made over the still null
    // m_json and replaced once the text has parsed. *error is written only on failure.
    Message(const std::string& text, const char* kind, std::string* error)
        : m_place(std::string("the ") + kind + " message"), m_members(m_json, m_place), m_error(error) {
        std::string problem;
        // A parse failure is reported at once and remembered in m_parsed. The decoder still runs
        // its member reads afterwards, against the null document, and Ok ignores whatever they
        // refuse.
        if (!plexa_host::ParseJsonText(text, m_place, &m_json, &problem)) {
            m_parsed = false;
            *m_error = problem;
            return;
        }
        m_members = plexa_host::JsonMembers(m_json, m_place);
        std::string found;
        // Compared only when a text was read, so a missing or mistyped kind is not reported a
        // second time as a wrong one. This check is what stops, say, a "received" message from
        // being decoded as a "resend".
        if (m_members.Text("kind", &found) && found != kind)
            m_members.Refuse("kind", "expected \"" + std::string(kind) + "\", found text " + Quoted(found));
    }

    plexa_host::JsonMembers& Members() { return m_members; }
    const std::string& Place() const { return m_place; }

    // A plain name: it stands in subjects and file names.
    void Name(const char* key, std::string* out) {
        // *out is set only for a plain name; after a refusal it keeps its earlier value.
        std::string text;
        if (!m_members.Text(key, &text)) return;
        if (IsPlainToken(text)) {
            *out = text;
            return;
        }
        m_members.Refuse(
            key, "expected a plain name (1 to 64 of A-Z, a-z, 0-9, '-' and '_'), found text " + Quoted(text));
    }
    // A time in ns since 1970, on the clock of the message's sender.
    void Time(const char* key, int64_t* out) { m_members.Whole(key, out, 0, kLatestUnixNs); }
    // A difference of two such times.
    void Span(const char* key, int64_t* out) { m_members.Whole(key, out, -kLatestUnixNs, kLatestUnixNs); }

    // The last call of a decoder. The parse problem is tested first because *m_error already holds
    // it, and the reader's complaints about the null document would otherwise replace it.
    bool Ok() {
        if (!m_parsed) return false;
        if (m_members.Ok()) return true;
        *m_error = m_members.Error();
        return false;
    }

private:
    // The order of these members matters: m_members is constructed from m_json and m_place, so
    // both must be declared before it.
    std::string m_place;
    Json m_json;
    plexa_host::JsonMembers m_members;
    std::string* m_error;
    bool m_parsed = true;
};

// The bytes are compared as unsigned: where char is signed, the bytes of a non-ASCII UTF-8
// character are negative and would fail the test against 0x20. An empty text passes.
bool Printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f;
    });
}

// Writes compact JSON on one line. A string that is not valid UTF-8, such as an odd host name,
// gets U+FFFD in place of the bad bytes instead of making dump throw.
std::string Text(Json j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string HelloSubject(const std::string& prefix) { return prefix + ".hello"; }
// NATS separates subject tokens with dots, so a dot in the name or instance would shift the
// levels. Nothing is checked here; callers pass plain tokens. Prefix "plexa.conduct", name "a1"
// and instance "x7" give "plexa.conduct.agent.a1.x7".
std::string AgentSubject(const std::string& prefix, const std::string& name, const std::string& instance) {
    return prefix + ".agent." + name + "." + instance;
}
std::string ReportSubject(const std::string& prefix, const std::string& runId) {
    return prefix + ".run." + runId;
}

// Spelled out as ASCII ranges, so the answer does not depend on the locale as isalnum's would.
// Dots, slashes, spaces and the NATS wildcards '*' and '>' all fail.
bool IsPlainToken(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// Works byte by byte, so "db 1.eu" becomes "db_1_eu" and a two-byte UTF-8 character becomes two
// underscores. What it returns passes IsPlainToken, but different texts can end up as the same
// token.
std::string PlainToken(const std::string& text) {
    std::string token = text.substr(0, 64);
    for (char& c : token)
        if (!IsPlainToken(std::string(1, c))) c = '_';
    return token.empty() ? "agent" : token;
}

// Each inner brace is a pair that starts with a string, which nlohmann::json takes as an object
// and not as an array of arrays. The other Encode functions rely on the same rule.
std::string Encode(const Hello& m) {
    return Text({{"kind", "hello"},
                 {"name", m.name},
                 {"instance", m.instance},
                 {"host", m.host},
                 {"module_service", m.module_service},
                 {"module_version", m.module_version},
                 {"module_built", m.module_built},
                 {"protocol", m.protocol}});
}
std::string Encode(const ClockProbe& m) { return Text({{"kind", "probe"}, {"sequence", m.sequence}}); }
std::string Encode(const ClockReading& m) {
    return Text({{"kind", "clock"}, {"sequence", m.sequence}, {"agent_unix_ns", m.agent_unix_ns}});
}
std::string Encode(const TestOrder& m) {
    // Sent as an array of [key, value] pairs and not as an object, which keeps their order and any
    // repeated key. Starting from array() makes an order without overrides carry [] rather than
    // null.
    Json args = Json::array();
    for (const auto& [key, value] : m.args) args.push_back({key, value});
    Json order = {{"kind", "order"},
                  {"run_id", m.run_id},
                  {"chain_name", m.chain_name},
                  {"chain_text", m.chain_text},
                  {"duration_s", m.duration_s},
                  {"warmup_s", m.warmup_s},
                  {"args", std::move(args)},
                  {"rate", m.rate},
                  {"stages", m.stages},
                  {"stages_set_length", m.stages_set_length},
                  {"start_unix_ns", m.start_unix_ns},
                  {"report_subject", m.report_subject},
                  {"clock_offset_ns", m.clock_offset_ns},
                  {"hold_s", m.hold_s}};
    // Protocol 3's members only where they say something: an agent before it reads the order as before.
    if (!m.sweep_id.empty()) {
        // On the reading side sweep_id is the switch: Decode looks at step and next_wait_s only
        // when it is present, so the three have to be written together.
        order["sweep_id"] = m.sweep_id;
        order["step"] = m.step;
        order["next_wait_s"] = m.next_wait_s;
    }
    // Left out when false, which Decode reads back as false.
    if (m.hdr_log) order["hdr_log"] = true;
    return Text(std::move(order));
}
std::string Encode(const OrderAnswer& m) {
    return Text({{"kind", "answer"}, {"accepted", m.accepted}, {"reason", m.reason}});
}
std::string Encode(const Started& m) {
    return Text({{"kind", "started"},
                 {"name", m.name},
                 {"started_unix_ns", m.started_unix_ns},
                 {"late_ns", m.late_ns}});
}
// A record that is still null is written as null, and Decode takes that as no record.
std::string Encode(const Progress& m) {
    return Text({{"kind", "progress"},
                 {"name", m.name},
                 {"sequence", m.sequence},
                 {"elapsed_s", m.elapsed_s},
                 {"rate", m.rate},
                 {"answered", m.answered},
                 {"refused", m.refused},
                 {"timed_out", m.timed_out},
                 {"p99", m.p99},
                 {"record", m.record}});
}
std::string Encode(const Result& m) {
    Json result = {{"kind", "result"},
                   {"name", m.name},
                   {"status", m.status},
                   {"reason", m.reason},
                   {"summary", m.summary}};
    // Both histogram members are left out when empty. Decode clears its fields first, so a missing
    // member and an empty text read back the same.
    if (!m.hdr_log.empty()) result["hdr_log"] = m.hdr_log;
    if (!m.hdr_log_problem.empty()) result["hdr_log_problem"] = m.hdr_log_problem;
    return Text(std::move(result));
}
std::string Encode(const Part& m) {
    return Text(
        {{"kind", "part"}, {"name", m.name}, {"index", m.index}, {"count", m.count}, {"text", m.text}});
}

std::string Encode(const Resend& m) {
    return Text({{"kind", "resend"}, {"run_id", m.run_id}, {"from", m.from}});
}
std::string Encode(const Received& m) { return Text({{"kind", "received"}, {"run_id", m.run_id}}); }
std::string Encode(const Done& m) { return Text({{"kind", "done"}, {"sweep_id", m.sweep_id}}); }

namespace {

// The top level's "kind" and "name" texts of a message, as far as it reads
// as JSON: enough to route it, and to name who sent it, also when the rest
// is refused later (a member twice, a number out of range).
class MessageHead {
public:
    // The parser's verdict is dropped on purpose: whatever was gathered before an error stays. A
    // text that breaks off after {"kind":"order", still gives the kind "order".
    explicit MessageHead(const std::string& text) { Json::sax_parse(text, this); }
    std::string kind, name;

    // Returning true from a callback tells the parser to go on, false stops it. Scalars other than
    // texts only use up the pending key.
    bool null() { return Value(); }
    bool boolean(bool) { return Value(); }
    bool number_integer(Json::number_integer_t) { return Value(); }
    bool number_unsigned(Json::number_unsigned_t) { return Value(); }
    bool number_float(Json::number_float_t, const std::string&) { return Value(); }
    bool binary(Json::binary_t&) { return false; }
    bool string(std::string& v) {
        // The depth test is needed besides the key: in {"kind":["order"]} the key is still pending
        // when the text inside the array arrives, but the depth is then 2. The flags make the
        // first text win, even when it is empty.
        if (m_depth == 1 && m_key == "kind" && !m_seenKind) {
            kind = v;
            m_seenKind = true;
        } else if (m_depth == 1 && m_key == "name" && !m_seenName) {
            name = v;
            m_seenName = true;
        }
        return Value();
    }
    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool key(std::string& k) {
        // Keys below the top level are blanked, so a "name" inside a nested object is not taken
        // for the sender's.
        m_key = m_depth == 1 ? k : std::string();
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    // Ends the parse without throwing, so malformed input simply leaves the head as far as it was
    // read.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
    bool Value() {
        // A finished top-level value uses up its key, so the next one has to bring its own.
        if (m_depth == 1) m_key.clear();
        return true;
    }
    bool Open(bool object) {
        // Only a document that is an object has a head; nothing below its top level is read.
        if (m_depth == 0 && !object) return false;
        ++m_depth;
        // Nesting beyond the limit stops the parse, and kind and name keep what they had by then.
        return m_depth <= plexa_host::kMostJsonDepth;
    }
    bool Close() {
        // The depth goes down before Value runs, so a nested object or array that ends back at the
        // top level counts as its key's value and clears the key.
        --m_depth;
        return Value();
    }
    size_t m_depth = 0;
    std::string m_key;
    bool m_seenKind = false, m_seenName = false;
};

}  // namespace

std::string KindOf(const std::string& text) { return MessageHead(text).kind; }

// A name such as "a.b" gives an empty text, so the result can go into a subject or a file name
// without another check.
std::string SenderOf(const std::string& text) {
    const std::string name = MessageHead(text).name;
    return IsPlainToken(name) ? name : std::string();
}

// The pattern the other decoders share: the reads run one after another without stopping at a
// refusal, and Ok decides at the end. On false *m may be partly filled, so it is for use only
// after true; error must not be null.
bool Decode(const std::string& text, Hello* m, std::string* error) {
    Message r(text, "hello", error);
    int64_t version = 0;
    r.Name("name", &m->name);
    r.Name("instance", &m->instance);
    r.Members().Text("host", &m->host);
    r.Members().Text("module_service", &m->module_service);
    // Read into 64 bits with the 32-bit range as bounds, so that a value too large is refused and
    // not cut off by the cast below.
    r.Members().Whole("module_version", &version, INT32_MIN, INT32_MAX);
    r.Members().Text("module_built", &m->module_built);
    m->module_version = static_cast<int32_t>(version);
    // A peer that names no protocol is taken to speak protocol 1.
    int64_t protocol = 1;
    if (r.Members().Has("protocol")) r.Members().Whole("protocol", &protocol, 1, INT32_MAX);
    m->protocol = static_cast<int32_t>(protocol);
    return r.Ok();
}

bool Decode(const std::string& text, ClockProbe* m, std::string* error) {
    Message r(text, "probe", error);
    r.Members().Count("sequence", &m->sequence);
    return r.Ok();
}

bool Decode(const std::string& text, ClockReading* m, std::string* error) {
    Message r(text, "clock", error);
    r.Members().Count("sequence", &m->sequence);
    r.Time("agent_unix_ns", &m->agent_unix_ns);
    return r.Ok();
}

// Required members are read straight away. Optional ones are first set to their default and read
// only if present, so a TestOrder used again keeps nothing from an earlier message.
bool Decode(const std::string& text, TestOrder* m, std::string* error) {
    Message r(text, "order", error);
    plexa_host::JsonMembers& members = r.Members();
    r.Name("run_id", &m->run_id);
    members.Text("chain_name", &m->chain_name);
    members.Text("chain_text", &m->chain_text);
    // Held to the command line's bounds: a set time, a warm-up as --warmup takes it or -1 (the default).
    if (members.Number("duration_s", &m->duration_s, 0, plexa_host::kLongestRunSeconds) &&
        !(m->duration_s > 0 && m->duration_s < plexa_host::kLongestRunSeconds))
        members.Refuse("duration_s",
                       "expected seconds above 0 and below " +
                           std::to_string(static_cast<int64_t>(plexa_host::kLongestRunSeconds)) +
                           ", found the number " + Shown(m->duration_s));
    // The range given to Number runs from -1, so that the default can pass, and thereby also lets
    // in values between -1 and 0. The second test refuses those: -1 and 0 are taken, -0.5 is not.
    if (members.Number("warmup_s", &m->warmup_s, -1, plexa_host::kLongestWarmupSeconds) &&
        !(m->warmup_s == -1 || (m->warmup_s >= 0 && m->warmup_s < plexa_host::kLongestWarmupSeconds)))
        members.Refuse("warmup_s", "expected -1 (the default) or 0 or more seconds, found the number " +
                                       Shown(m->warmup_s));
    r.Time("start_unix_ns", &m->start_unix_ns);
    members.Text("report_subject", &m->report_subject);
    m->clock_offset_ns = 0;
    // A Span and not a Time, because the agent's clock may be behind the conductor's and the
    // offset then is negative.
    if (members.Has("clock_offset_ns")) r.Span("clock_offset_ns", &m->clock_offset_ns);
    m->hold_s = 0;
    if (members.Has("hold_s")) members.Number("hold_s", &m->hold_s, 0, kLongestHoldSeconds);
    m->sweep_id.clear();
    m->step = 0;
    m->next_wait_s = 0;
    if (members.Has("sweep_id")) {
        r.Name("sweep_id", &m->sweep_id);
        members.Count("step", &m->step, kMostSweepSteps);
        // Count is given only an upper bound, so zero is refused by hand. Asking Ok first avoids a
        // second complaint when step could not be read and still holds its preset 0.
        if (members.Ok() && m->step == 0) members.Refuse("step", "expected a step from 1, found 0");
        members.Number("next_wait_s", &m->next_wait_s, 0, kLongestHoldSeconds);
    }
    m->hdr_log = false;
    if (members.Has("hdr_log")) members.Flag("hdr_log", &m->hdr_log);
    m->args.clear();
    plexa_host::JsonList args = members.List("args");
    for (size_t i = 0; i < args.Size(); ++i) {
        plexa_host::JsonList pair = args.List(i);
        std::string key, value;
        // The tests run in order and stop at the first failure, so only an entry of exactly two
        // texts is added to args.
        if (pair.Items(2, 2) && pair.Text(0, &key) && pair.Text(1, &value)) m->args.emplace_back(key, value);
    }
    // The load shape, held to the bounds plexa-host's own options have.
    m->rate = 0;
    m->stages.clear();
    m->stages_set_length = false;
    if (members.Has("rate")) members.Number("rate", &m->rate, 0, 1e9);
    if (members.Has("stages_set_length")) members.Flag("stages_set_length", &m->stages_set_length);
    if (members.Has("stages")) {
        plexa_host::JsonList stages = members.List("stages");
        for (size_t i = 0; i < stages.Size() && i < 10000; ++i) {
            plexa_host::JsonList stage = stages.List(i);
            double seconds = 0, rate = 0;
            // Each stage is a pair of [seconds, rate]: [30, 5000] asks for 30 seconds at 5000. As
            // with args, an entry that fails a test is not added.
            if (stage.Items(2, 2) && stage.Number(0, &seconds, 0, plexa_host::kLongestRunSeconds) &&
                stage.Number(1, &rate, 0, 1e9))
                m->stages.emplace_back(seconds, rate);
        }
    }
    return r.Ok();
}

bool Decode(const std::string& text, OrderAnswer* m, std::string* error) {
    Message r(text, "answer", error);
    r.Members().Flag("accepted", &m->accepted);
    r.Members().Text("reason", &m->reason);
    return r.Ok();
}

bool Decode(const std::string& text, Started* m, std::string* error) {
    Message r(text, "started", error);
    r.Name("name", &m->name);
    r.Time("started_unix_ns", &m->started_unix_ns);
    // Negative when the client started before the ordered time.
    r.Span("late_ns", &m->late_ns);
    return r.Ok();
}

bool Decode(const std::string& text, Progress* m, std::string* error) {
    Message r(text, "progress", error);
    plexa_host::JsonMembers& members = r.Members();
    // The bound for counts, as a double, also holds the two floating-point members to a finite
    // range.
    const double most = static_cast<double>(plexa_host::kMostJsonCount);
    r.Name("name", &m->name);
    m->sequence = 0;
    // Optional because a protocol 1 agent does not send it; the sequence is then 0.
    if (members.Has("sequence")) members.Count("sequence", &m->sequence);
    members.Number("elapsed_s", &m->elapsed_s, 0, most);
    members.Number("rate", &m->rate, 0, most);
    members.Count("answered", &m->answered);
    members.Count("refused", &m->refused);
    members.Count("timed_out", &m->timed_out);
    // Shown on the conductor's line as it stands: short, and no control characters.
    if (members.Text("p99", &m->p99) && (m->p99.size() > kLongestShortText || !Printable(m->p99)))
        members.Refuse("p99", "expected a short text of printable characters, found text " + Quoted(m->p99));
    m->record = Json();
    // Looked at only while nothing has been refused. A missing or null record leaves the null set
    // above, which means no record yet.
    if (members.Ok() && members.Has("record") && !members.Null("record"))
        m->record = members.Object("record").Value();
    return r.Ok();
}

bool Decode(const std::string& text, Result* m, std::string* error) {
    Message r(text, "result", error);
    plexa_host::JsonMembers& members = r.Members();
    int64_t status = 0;
    r.Name("name", &m->name);
    // The range of a process exit status, so the narrowing to int below loses nothing.
    members.Whole("status", &status, 0, 255);
    m->status = static_cast<int>(status);
    members.Text("reason", &m->reason);
    m->hdr_log.clear();
    m->hdr_log_problem.clear();
    if (members.Has("hdr_log")) members.Text("hdr_log", &m->hdr_log);
    if (members.Has("hdr_log_problem")) members.Text("hdr_log_problem", &m->hdr_log_problem);
    m->summary = Json();
    // A null summary is valid and means the run has none; the reason member then says why. The
    // shape is checked only when the members before it were fine.
    if (members.Ok() && !members.Null("summary")) {
        plexa_host::JsonMembers summary = members.Object("summary");
        std::string problem;
        // CheckSummary reports to its own text and not to the message's reader, so r.Ok() would
        // still say true here. That is why this branch sets *error and returns false itself.
        if (summary.Ok() && !plexa_host::CheckSummary(summary.Value(), "its summary", &problem)) {
            *error = problem;
            return false;
        }
        m->summary = summary.Value();
    }
    return r.Ok();
}

bool Decode(const std::string& text, Part* m, std::string* error) {
    Message r(text, "part", error);
    plexa_host::JsonMembers& members = r.Members();
    uint64_t index = 0, count = 0;
    r.Name("name", &m->name);
    // ResultAssembly sizes its vectors from the count of the first part it gets, so this bound
    // also limits what one small message can make it allocate. It keeps the casts to 32 bits below
    // exact too.
    members.Count("count", &count, kMostParts);
    if (members.Ok() && count == 0) members.Refuse("count", "expected 1 part or more, found 0");
    // The count is read first because the index is measured against it: with a count of 3 the
    // indexes 0 to 2 pass and 3 is refused.
    if (members.Count("index", &index, kMostParts) && index >= count)
        members.Refuse("index", "expected a part below the count of " + std::to_string(count) + ", found " +
                                    std::to_string(index));
    members.Text("text", &m->text);
    m->index = static_cast<uint32_t>(index);
    m->count = static_cast<uint32_t>(count);
    return r.Ok();
}

bool Decode(const std::string& text, Resend* m, std::string* error) {
    Message r(text, "resend", error);
    r.Name("run_id", &m->run_id);
    r.Members().Count("from", &m->from);
    return r.Ok();
}

bool Decode(const std::string& text, Received* m, std::string* error) {
    Message r(text, "received", error);
    r.Name("run_id", &m->run_id);
    return r.Ok();
}

bool Decode(const std::string& text, Done* m, std::string* error) {
    Message r(text, "done", error);
    r.Name("sweep_id", &m->sweep_id);
    return r.Ok();
}

bool CheckShippedChain(const std::string& text, std::string* error) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        *error = std::string("the chain is no XML document: ") + parsed.description();
        return false;
    }
    // A chain without a <bridge> gives pugixml's null node, whose attribute lookups all come back
    // empty, so such a chain passes.
    const pugi::xml_node bridge = document.document_element().child("bridge");
    for (const char* key :
         {"nats", "amqp", "mqtt", "tls_ca", "tls_cert", "tls_key", "tls_hostname", "creds"}) {
        // Tests that the attribute is there, not what it holds: even an empty tls_ca="" is
        // refused.
        if (bridge.attribute(key)) {
            *error = std::string("the chain's <bridge ") + key +
                     "> is not taken from a conductor: every agent reaches its broker with its own "
                     "--nats, --amqp or --mqtt, TLS and credential options";
            return false;
        }
    }
    return true;
}

// `most` bounds each piece before Encode(Part) escapes it. The pieces are JSON text full of
// quotes, each of which grows to two bytes there, so the sent message is larger than `most` and
// the caller has to leave room. Decode refuses a count above kMostParts, so `most` must not be too
// small for the result either.
std::vector<Part> SplitResult(const Result& result, size_t most) {
    const std::string text = Encode(result);
    // A UTF-8 character takes up to 4 bytes, so a piece of at least 4 can hold any of them whole.
    most = std::max<size_t>(most, 4);
    std::vector<std::string> pieces;
    size_t at = 0;
    do {
        // The end moves back while the next piece would start with a continuation byte. With most
        // = 4 and the bytes a b c C3 A9, end goes from 4 to 3, giving "abc" and then the two-byte
        // character. Cut in the middle, both halves would be invalid UTF-8 and Text would replace
        // them, so the joined result would differ. Stopping at at + 1 keeps the loop moving
        // forward.
        size_t end = std::min(text.size(), at + most);
        // Never inside a character: each part's text is UTF-8 of its own.
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        pieces.push_back(text.substr(at, end - at));
        at = end;
    } while (at < text.size());
    std::vector<Part> parts;
    // A second pass, because each part carries the total count, which is known only after the last
    // cut.
    for (size_t i = 0; i < pieces.size(); ++i) {
        Part p;
        p.name = result.name;
        p.index = static_cast<uint32_t>(i);
        p.count = static_cast<uint32_t>(pieces.size());
        p.text = std::move(pieces[i]);
        parts.push_back(std::move(p));
    }
    return parts;
}

bool ResultAssembly::Add(const Part& part, std::string* error) {
    // A count of 0 means that no part has come yet. The first part fixes the number for the later
    // ones and makes room for all, so they may arrive in any order.
    if (m_count == 0) {
        m_count = part.count;
        m_texts.assign(m_count, std::string());
        m_have.assign(m_count, false);
    }
    // Also guards the vector accesses below, which do not check the index themselves.
    if (part.count != m_count || part.index >= m_count) {
        *error = "part " + std::to_string(part.index) + " of " + std::to_string(part.count) +
                 " does not fit the " + std::to_string(m_count) + " parts announced";
        return false;
    }
    if (m_have[part.index]) {
        // A copy of a part (sent again) changes nothing; another text would change the counts.
        if (m_texts[part.index] == part.text) return true;
        *error = "part " + std::to_string(part.index) + " of " + std::to_string(m_count) +
                 " came again with another text";
        return false;
    }
    // Written as a subtraction so that it cannot overflow; m_bytes stays at or below the limit, so
    // the difference does not wrap either. With a limit of 100 and 90 bytes here, a part of 10
    // fits and one of 11 is refused.
    if (part.text.size() > plexa_host::kMostInputBytes - m_bytes) {
        *error = "its result is larger than the limit of " +
                 std::to_string(plexa_host::kMostInputBytes >> 20) + " MiB for an input";
        return false;
    }
    // Reached only after all checks, so a refused part changes neither the texts nor the byte
    // count, and a repeated one is not counted twice.
    m_bytes += part.text.size();
    m_texts[part.index] = part.text;
    // Kept apart from the text, because an empty text alone could not tell a part that came empty
    // from one still to come.
    m_have[part.index] = true;
    return true;
}

bool ResultAssembly::Complete() const {
    // all_of is true for an empty range, so without the test of the count an assembly with no
    // parts would pass as complete.
    return m_count > 0 && std::all_of(m_have.begin(), m_have.end(), [](bool h) { return h; });
}

bool ResultAssembly::Take(Result* result, std::string* error) const {
    std::string text;
    text.reserve(m_bytes);
    // Joined by index, not by arrival. A part not yet here would add an empty text and leave a
    // gap, so ask Complete first.
    for (const std::string& t : m_texts) text += t;
    return Decode(text, result, error);
}

}  // namespace plexa_nats
