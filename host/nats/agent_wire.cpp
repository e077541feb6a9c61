#include "host/nats/agent_wire.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

namespace plexa_nats {

namespace {

using plexa_host::Json;

// The most parts a result may come in: far above any summary (with 64 KiB
// parts, 256 MiB), so that a wrong count cannot make us hold much.
constexpr uint32_t kMostParts = 4096;

// Reads members of one message, keeping the first problem.
class Reader {
public:
    Reader(const std::string& text, const char* kind, std::string* error) : m_error(error) {
        m_json = Json::parse(text, nullptr, false);
        if (m_json.is_discarded() || !m_json.is_object()) {
            Fail("not a JSON object");
            return;
        }
        auto k = m_json.find("kind");
        if (k == m_json.end() || !k->is_string() || k->get<std::string>() != kind)
            Fail(std::string("not a \"") + kind + "\" message");
    }
    bool Ok() const { return m_ok; }

    template <typename T>
    void Get(const char* key, T* out) {
        if (!m_ok) return;
        auto found = m_json.find(key);
        if (found == m_json.end()) {
            Fail(std::string("no \"") + key + "\"");
            return;
        }
        if (!Fits(*found, out)) {
            Fail(std::string("\"") + key + "\" is not of the expected type");
            return;
        }
        *out = found->get<T>();
    }
    void Name(const char* key, std::string* out) {
        Get(key, out);
        if (m_ok && !IsPlainToken(*out)) Fail(std::string("\"") + key + "\" is no plain name");
    }
    const Json& Member(const char* key) {
        static const Json none;
        auto found = m_json.find(key);
        return found == m_json.end() ? none : *found;
    }
    void Fail(const std::string& why) {
        if (!m_ok) return;
        m_ok = false;
        *m_error = why;
    }

private:
    static bool Fits(const Json& v, std::string*) { return v.is_string(); }
    static bool Fits(const Json& v, bool*) { return v.is_boolean(); }
    static bool Fits(const Json& v, double*) { return v.is_number(); }
    static bool Fits(const Json& v, int64_t*) { return v.is_number_integer(); }
    static bool Fits(const Json& v, int32_t*) {
        return v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
    }
    static bool Fits(const Json& v, uint64_t*) {
        return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    }
    static bool Fits(const Json& v, uint32_t*) {
        return (v.is_number_unsigned() || v.is_number_integer()) && v.get<int64_t>() >= 0 &&
               v.get<int64_t>() <= UINT32_MAX;
    }

    Json m_json;
    std::string* m_error;
    bool m_ok = true;
};

std::string Text(Json j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string HelloSubject(const std::string& prefix) { return prefix + ".hello"; }
std::string AgentSubject(const std::string& prefix, const std::string& name, const std::string& instance) {
    return prefix + ".agent." + name + "." + instance;
}
std::string ReportSubject(const std::string& prefix, const std::string& runId) {
    return prefix + ".run." + runId;
}

bool IsPlainToken(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

std::string PlainToken(const std::string& text) {
    std::string token = text.substr(0, 64);
    for (char& c : token)
        if (!IsPlainToken(std::string(1, c))) c = '_';
    return token.empty() ? "agent" : token;
}

std::string Encode(const Hello& m) {
    return Text({{"kind", "hello"},
                 {"name", m.name},
                 {"instance", m.instance},
                 {"host", m.host},
                 {"module_service", m.module_service},
                 {"module_version", m.module_version},
                 {"module_built", m.module_built}});
}
std::string Encode(const ClockProbe& m) { return Text({{"kind", "probe"}, {"sequence", m.sequence}}); }
std::string Encode(const ClockReading& m) {
    return Text({{"kind", "clock"}, {"sequence", m.sequence}, {"agent_unix_ns", m.agent_unix_ns}});
}
std::string Encode(const TestOrder& m) {
    Json args = Json::array();
    for (const auto& [key, value] : m.args) args.push_back({key, value});
    return Text({{"kind", "order"},
                 {"run_id", m.run_id},
                 {"chain_name", m.chain_name},
                 {"chain_text", m.chain_text},
                 {"duration_s", m.duration_s},
                 {"warmup_s", m.warmup_s},
                 {"args", std::move(args)},
                 {"start_unix_ns", m.start_unix_ns},
                 {"report_subject", m.report_subject}});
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
std::string Encode(const Progress& m) {
    return Text({{"kind", "progress"},
                 {"name", m.name},
                 {"elapsed_s", m.elapsed_s},
                 {"rate", m.rate},
                 {"answered", m.answered},
                 {"refused", m.refused},
                 {"timed_out", m.timed_out},
                 {"p99", m.p99},
                 {"record", m.record}});
}
std::string Encode(const Result& m) {
    return Text({{"kind", "result"},
                 {"name", m.name},
                 {"status", m.status},
                 {"reason", m.reason},
                 {"summary", m.summary}});
}
std::string Encode(const Part& m) {
    return Text(
        {{"kind", "part"}, {"name", m.name}, {"index", m.index}, {"count", m.count}, {"text", m.text}});
}

std::string KindOf(const std::string& text) {
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    auto k = j.find("kind");
    return k != j.end() && k->is_string() ? k->get<std::string>() : std::string();
}

bool Decode(const std::string& text, Hello* m, std::string* error) {
    Reader r(text, "hello", error);
    r.Name("name", &m->name);
    r.Name("instance", &m->instance);
    r.Get("host", &m->host);
    r.Get("module_service", &m->module_service);
    r.Get("module_version", &m->module_version);
    r.Get("module_built", &m->module_built);
    return r.Ok();
}

bool Decode(const std::string& text, ClockProbe* m, std::string* error) {
    Reader r(text, "probe", error);
    r.Get("sequence", &m->sequence);
    return r.Ok();
}

bool Decode(const std::string& text, ClockReading* m, std::string* error) {
    Reader r(text, "clock", error);
    r.Get("sequence", &m->sequence);
    r.Get("agent_unix_ns", &m->agent_unix_ns);
    return r.Ok();
}

bool Decode(const std::string& text, TestOrder* m, std::string* error) {
    Reader r(text, "order", error);
    r.Name("run_id", &m->run_id);
    r.Get("chain_name", &m->chain_name);
    r.Get("chain_text", &m->chain_text);
    r.Get("duration_s", &m->duration_s);
    r.Get("warmup_s", &m->warmup_s);
    r.Get("start_unix_ns", &m->start_unix_ns);
    r.Get("report_subject", &m->report_subject);
    m->args.clear();
    const Json& args = r.Member("args");
    if (r.Ok() && !args.is_array()) r.Fail("\"args\" is not a list");
    if (r.Ok()) {
        for (const Json& pair : args) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                r.Fail("\"args\" holds an entry that is not [key, value]");
                break;
            }
            m->args.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (r.Ok() && !(m->duration_s > 0)) r.Fail("\"duration_s\" is not above 0");
    return r.Ok();
}

bool Decode(const std::string& text, OrderAnswer* m, std::string* error) {
    Reader r(text, "answer", error);
    r.Get("accepted", &m->accepted);
    r.Get("reason", &m->reason);
    return r.Ok();
}

bool Decode(const std::string& text, Started* m, std::string* error) {
    Reader r(text, "started", error);
    r.Name("name", &m->name);
    r.Get("started_unix_ns", &m->started_unix_ns);
    r.Get("late_ns", &m->late_ns);
    return r.Ok();
}

bool Decode(const std::string& text, Progress* m, std::string* error) {
    Reader r(text, "progress", error);
    r.Name("name", &m->name);
    r.Get("elapsed_s", &m->elapsed_s);
    r.Get("rate", &m->rate);
    r.Get("answered", &m->answered);
    r.Get("refused", &m->refused);
    r.Get("timed_out", &m->timed_out);
    r.Get("p99", &m->p99);
    m->record = r.Member("record");
    if (r.Ok() && !m->record.is_null() && !m->record.is_object()) r.Fail("\"record\" is not an object");
    return r.Ok();
}

bool Decode(const std::string& text, Result* m, std::string* error) {
    Reader r(text, "result", error);
    r.Name("name", &m->name);
    int32_t status = 0;
    r.Get("status", &status);
    m->status = status;
    r.Get("reason", &m->reason);
    m->summary = r.Member("summary");
    if (r.Ok() && !m->summary.is_null() && !m->summary.is_object()) r.Fail("\"summary\" is not an object");
    return r.Ok();
}

bool Decode(const std::string& text, Part* m, std::string* error) {
    Reader r(text, "part", error);
    r.Name("name", &m->name);
    r.Get("index", &m->index);
    r.Get("count", &m->count);
    r.Get("text", &m->text);
    if (r.Ok() && (m->count == 0 || m->count > kMostParts || m->index >= m->count))
        r.Fail("part " + std::to_string(m->index) + " of " + std::to_string(m->count) + " is out of range");
    return r.Ok();
}

bool CheckShippedChain(const std::string& text, std::string* error) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        *error = std::string("the chain is no XML document: ") + parsed.description();
        return false;
    }
    const pugi::xml_node bridge = document.document_element().child("bridge");
    for (const char* key : {"nats", "tls_ca", "tls_cert", "tls_key", "tls_hostname", "creds"}) {
        if (bridge.attribute(key)) {
            *error = std::string("the chain's <bridge ") + key +
                     "> is not taken from a conductor: every agent reaches the NATS server with its own "
                     "--nats, TLS and credential options";
            return false;
        }
    }
    return true;
}

std::vector<Part> SplitResult(const Result& result, size_t most) {
    const std::string text = Encode(result);
    most = std::max<size_t>(most, 4);
    std::vector<std::string> pieces;
    size_t at = 0;
    do {
        size_t end = std::min(text.size(), at + most);
        // Never inside a character: each part's text is UTF-8 of its own.
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        pieces.push_back(text.substr(at, end - at));
        at = end;
    } while (at < text.size());
    std::vector<Part> parts;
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
    if (m_count == 0) {
        m_count = part.count;
        m_texts.assign(m_count, std::string());
        m_have.assign(m_count, false);
    }
    if (part.count != m_count || part.index >= m_count) {
        *error = "part " + std::to_string(part.index) + " of " + std::to_string(part.count) +
                 " does not fit the " + std::to_string(m_count) + " parts announced";
        return false;
    }
    m_texts[part.index] = part.text;
    m_have[part.index] = true;
    return true;
}

bool ResultAssembly::Complete() const {
    return m_count > 0 && std::all_of(m_have.begin(), m_have.end(), [](bool h) { return h; });
}

bool ResultAssembly::Take(Result* result, std::string* error) const {
    std::string text;
    for (const std::string& t : m_texts) text += t;
    return Decode(text, result, error);
}

}  // namespace plexa_nats
