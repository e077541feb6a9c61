/*
 * Compares a loaded chain with the lists of known names and with what the module makes of its
 * values, collecting every finding instead of stopping at the first. CheckChainSettings builds a
 * Checker for a single Run, which goes through the pub and plugin nodes, then <answer>, <bridge>
 * and <host>. Findings are labelled with their place in the text or the option that set them, and
 * gather in one SettingsReport. ReportSettings prints that report and reduces it to a yes or no.
 * The text must be the one the chain was parsed from, since places are offsets into it.
 */
#include "host/run/settings_check.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config_number.h"
#include "host/config/config_document.h"
#include "host/esb/esb_message.h"
#include "host/run/answer_settings.h"
#include "host/run/client_args.h"
#include "host/run/host_settings.h"
#include "host/text/did_you_mean.h"

namespace plexa_host {

// A setting that ReadAnswerSettings learns must be added here as well: CheckAnswer reports a name
// missing from this list as an error and does not try its value.
const std::vector<std::string>& AnswerKeys() {
    static const std::vector<std::string> keys = {"name",
                                                  "workers",
                                                  "processing_ms",
                                                  "seed",
                                                  "refuse_every",
                                                  "drop_every",
                                                  "duplicate_every",
                                                  "delay_every",
                                                  "delay_ms",
                                                  "misaddress_every",
                                                  "misaddress_index",
                                                  "answer_registration",
                                                  "refuse_registration"};
    return keys;
}

// Only the names are held against this list; Run does not look at the values of a <bridge>.
const std::vector<std::string>& BridgeKeys() {
    static const std::vector<std::string> keys = {
        "nats",           "subject", "timeout_ms", "reconnect_wait_ms",
        "max_reconnects", "tls_ca",  "tls_cert",   "tls_key",
        "tls_hostname",   "creds",   "buffered",   "ping_interval_ms",
        "max_pings_out",  "amqp",    "queue",      "exchange",
        "confirm",        "mqtt",    "topic",      "qos",
        "target",         "payload"};
    return keys;
}

namespace {

const std::vector<std::string> kAppInfoKeys = {"AppName", "AppID", "SvrName", "SvrID"};
const std::vector<std::string> kSubKeys = {"id"};
const std::vector<std::string> kInKeys = {"name", "type", "value"};
// An empty list makes CheckKeys say that the element takes no attributes, instead of suggesting a
// near name.
const std::vector<std::string> kNoKeys = {};

// Unlike std::isspace this does not depend on the locale and takes a negative char without a cast,
// which matters for text beyond ASCII.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// How the configuration number rule reads `text`: the value, and what a
// reader of the text would not expect ("" when it reads as written).
struct NumberReading {
    int32_t value = 0;
    std::string surprise;
};

// Takes the value from the module's own parser, then walks the text separately (spaces, one sign,
// digits, spaces) to see whether a person would have expected that value. " 42 " gives no
// surprise; "12abc" reads 12 and reports that the rule stops at "abc"; "1.5" reads 1 and is called
// a fraction.
NumberReading ReadAsTheModuleDoes(const std::string& text) {
    NumberReading reading;
    reading.value = PLEXA2::ParseConfigNumber(text.c_str());
    size_t at = 0;
    while (at < text.size() && Space(text[at])) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t digitsAt = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    const std::string digits = text.substr(digitsAt, at - digitsAt);
    size_t rest = at;
    while (rest < text.size() && Space(text[rest])) ++rest;
    const std::string read = std::to_string(reading.value);
    if (digits.empty()) {
        reading.surprise = "not a number: the module reads 0";
    } else if (rest < text.size()) {
        // Reading text[at] is within bounds, since at never passes rest, which is below the size
        // here. A point with no digit after it, as in "5.", is reported as a stop, not a fraction.
        const bool fraction =
            text[at] == '.' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]));
        reading.surprise = fraction ? "a fraction: the module reads the whole part, " + read
                                    : "the module reads " + read + " (its number rule stops at \"" +
                                          text.substr(at, 12) + "\")";
    } else {
        // Beyond 32 bits when the digits, without leading zeros, are not the value read.
        const size_t firstSignificant = digits.find_first_not_of('0');
        // Comparing digits as text needs no wider integer type, however long the input is. "007"
        // becomes "7" and matches; "3000000000" cannot match a 32-bit value, whatever the parser
        // returned for it. The sign is dropped from the value read because `digits` never holds
        // one.
        const std::string significant =
            firstSignificant == std::string::npos ? "0" : digits.substr(firstSignificant);
        const std::string magnitude = reading.value < 0 ? read.substr(1) : read;
        if (significant != magnitude && !(significant == "0" && reading.value == 0))
            reading.surprise = std::string("beyond the 32-bit range: the module reads ") + read;
    }
    return reading;
}

// Places in the chain's text, for "file:line:column" in the messages.
class Places {
public:
    Places(const std::string& source, const std::string& text) : m_source(source), m_text(text) {}

    // Falls back to the source name alone when the node is empty or has no usable offset.
    // pugixml's offset for an element points at its name, so without an attribute the position
    // moves back by one to the '<'. An attribute that is not in the start tag leaves the position
    // at the element's name.
    std::string Of(pugi::xml_node element, const char* attribute = nullptr) const {
        ptrdiff_t offset = element.offset_debug();
        if (offset < 0 || static_cast<size_t>(offset) > m_text.size()) return m_source;
        size_t at = static_cast<size_t>(offset);
        if (attribute != nullptr) {
            const size_t found = AttributeIn(at, attribute);
            if (found != std::string::npos) at = found;
        } else if (at > 0 && m_text[at - 1] == '<') {
            --at;
        }
        size_t line = 0, column = 0;
        LineAndColumn(m_text.data(), m_text.size(), at, &line, &column);
        return m_source + ":" + std::to_string(line) + ":" + std::to_string(column);
    }

private:
    // Where the attribute `name` of the start tag whose name begins at `at` is.
    size_t AttributeIn(size_t at, const char* name) const {
        const std::string& t = m_text;
        while (at < t.size() && !Space(t[at]) && t[at] != '/' && t[at] != '>') ++at;
        for (;;) {
            while (at < t.size() && Space(t[at])) ++at;
            if (at >= t.size() || t[at] == '/' || t[at] == '>') return std::string::npos;
            const size_t start = at;
            while (at < t.size() && !Space(t[at]) && t[at] != '=' && t[at] != '/' && t[at] != '>') ++at;
            // The whole name has to match, so looking for "id" does not stop at "idx".
            const bool match = t.compare(start, at - start, name) == 0 && std::strlen(name) == at - start;
            while (at < t.size() && Space(t[at])) ++at;
            if (at < t.size() && t[at] == '=') ++at;
            while (at < t.size() && Space(t[at])) ++at;
            // Skips the quoted value in one go, so a '>', a '/' or something like an attribute
            // inside it is not taken for markup. In `<in name="type=1" type="I">` a search for
            // "type" thus finds the second attribute. An unclosed quote moves to the end of the
            // text, which ends the search.
            if (at < t.size() && (t[at] == '"' || t[at] == '\'')) {
                const size_t close = t.find(t[at], at + 1);
                at = close == std::string::npos ? t.size() : close + 1;
            }
            if (match) return start;
        }
    }

    std::string m_source;
    const std::string& m_text;
};

// When a key was given several times the last value is returned; null means it was not given. The
// pointer refers into `assignments` and is valid only as long as that list is unchanged.
const std::string* Given(const Assignments& assignments, const std::string& key) {
    const std::string* value = nullptr;
    for (const auto& [k, v] : assignments)
        if (k == key) value = &v;
    return value;
}

bool Known(const std::string& key, const std::vector<std::string>& known) {
    for (const std::string& k : known)
        if (k == key) return true;
    return false;
}

class Checker {
public:
    // Apart from the copied source name, everything is held by reference, so the chain, its text
    // and both override lists must outlive the checker.
    Checker(const Chain& chain, const std::string& text, const Assignments& args, const Assignments& answers)
        : m_chain(chain), m_places(chain.source, text), m_args(args), m_answers(answers) {}

    SettingsReport Run() {
        // <answer>, <bridge> and <host> are looked up as siblings of the plugin node. Each is
        // optional, and an absent one is not reported.
        pugi::xml_node root = m_chain.plugin.parent();
        CheckPub();
        CheckPlugin();
        if (pugi::xml_node answer = root.child("answer")) CheckAnswer(answer);
        if (pugi::xml_node bridge = root.child("bridge"))
            CheckKeys(bridge, BridgeKeys(), nullptr, "NATS bridge setting");
        if (pugi::xml_node host = root.child("host")) CheckHost(host);
        // Moves the report out, so a checker is good for one Run.
        return std::move(m_report);
    }

private:
    // "--arg key=value" when the option set it, else "file:line:column: <element key="value">".
    std::string Subject(pugi::xml_node element, const std::string& key, const std::string& value) const {
        const std::string element_name = element.name();
        const Assignments* options = element_name == "args"     ? &m_args
                                     : element_name == "answer" ? &m_answers
                                                                : nullptr;
        if (options != nullptr && Given(*options, key) != nullptr)
            return std::string(options == &m_args ? "--arg " : "--answer ") + key + "=" + value;
        return m_places.Of(element, key.c_str()) + ": <" + element_name + " " + key + "=\"" + value + "\">";
    }
    std::string Subject(pugi::xml_node element, pugi::xml_attribute attribute) const {
        return Subject(element, attribute.name(), attribute.value());
    }

    // Errors are for what the host itself rejects, such as unknown names and bad <answer> or
    // <host> values. Warnings are for values the module takes differently from how they read.
    // ReportSettings relies on this split: warnings stop a run only when strict.
    void Error(const std::string& text) { m_report.errors.push_back(text); }
    void Warning(const std::string& text) { m_report.warnings.push_back(text); }

    // Every attribute of `element` must be one of `known`; `what` names them in the message.
    void CheckKeys(pugi::xml_node element, const std::vector<std::string>& known, const char* owner,
                   const char* what) {
        Assignments attributes;
        for (pugi::xml_attribute attribute : element.attributes())
            attributes.emplace_back(attribute.name(), attribute.value());
        CheckKeys(element, attributes, known, owner, what);
    }
    void CheckKeys(pugi::xml_node element, const Assignments& attributes,
                   const std::vector<std::string>& known, const char* owner, const char* what) {
        for (const auto& [key, value] : attributes) {
            if (Known(key, known)) continue;
            std::string message = Subject(element, key, value) + ": unknown " + what;
            if (known.empty())
                message += std::string("; <") + element.name() + "> takes no attributes";
            else
                message += DidYouMean(key, known);
            if (owner != nullptr) message += std::string(" (") + owner + ")";
            Error(message);
        }
    }

    // Every child element of `parent` must be one of `known`.
    void CheckChildren(pugi::xml_node parent, const std::vector<std::string>& known) {
        for (pugi::xml_node child : parent.children()) {
            // Comments and text are children too in pugixml, and only elements are judged. Their
            // own attributes and children are left to the caller.
            if (child.type() != pugi::node_element) continue;
            bool found = false;
            for (const std::string& name : known) found = found || name == child.name();
            if (found) continue;
            std::string expected;
            for (const std::string& name : known) expected += (expected.empty() ? "<" : ", <") + name + ">";
            Error(m_places.Of(child) + ": unknown element <" + child.name() + "> in <" + parent.name() +
                  ">, which holds " + (expected.empty() ? "no elements" : expected) +
                  DidYouMean(child.name(), known));
        }
    }

    void CheckPub() {
        pugi::xml_node pub = m_chain.pub;
        CheckKeys(pub, kNoKeys, nullptr, "attribute");
        CheckChildren(pub, {"AppInfo"});
        // A missing AppInfo needs no special case: pugixml's empty node has no attributes, so all
        // four warnings below appear, placed by the source name alone.
        pugi::xml_node info = pub.child("AppInfo");
        CheckKeys(info, kAppInfoKeys, "the module reads AppName, AppID, SvrName and SvrID", "attribute");
        // The limits are compared with strlen, so they count bytes, not characters of a multibyte
        // encoding. An AppID of "12345" has 5 against 4 and draws a warning; exactly 4 passes.
        static const struct {
            const char* key;
            size_t longest;
        } kLimits[] = {{"AppName", 32}, {"AppID", 4}, {"SvrName", 256}, {"SvrID", 4}};
        for (const auto& limit : kLimits) {
            pugi::xml_attribute attribute = info.attribute(limit.key);
            if (!attribute) {
                // The module's own report and exit status follow; this names the attribute.
                Warning(m_places.Of(info) + ": <AppInfo> has no " + limit.key +
                        " attribute; the module's Initialise fails without it (AppName, AppID, SvrName and "
                        "SvrID are all required)");
                continue;
            }
            const size_t length = std::strlen(attribute.value());
            if (length > limit.longest)
                Warning(Subject(info, attribute) + ": " + std::to_string(length) +
                        " characters; the module uses the first " + std::to_string(limit.longest));
        }
    }

    void CheckPlugin() {
        pugi::xml_node plugin = m_chain.plugin;
        CheckKeys(plugin, kNoKeys, nullptr, "attribute");
        CheckChildren(plugin, {"args", "sub"});
        if (m_chain.client.present) CheckArgs(m_chain.client);
        if (pugi::xml_node sub = plugin.child("sub")) CheckSub(sub);
    }

    // Each value as the module will read it and what it then does with it.
    void CheckArgs(const ClientArgs& args) {
        CheckKeys(args.element, args.written, ClientArgsKeys(), nullptr, "setting of the client");
        for (const auto& [key, text] : args.written) {
            // CheckKeys has already reported unknown names, and a note on how their values read
            // would only add noise.
            if (!Known(key, ClientArgsKeys())) continue;
            NumberReading reading = ReadAsTheModuleDoes(text);
            std::vector<std::string> notes;
            if (!reading.surprise.empty()) notes.push_back(reading.surprise);
            std::string effect = args.Effect(key, reading.value);
            // The host's limit is mentioned only when the client's own rules have nothing to say
            // about this pack_size, so one value does not get two explanations of its effect. A
            // surprise in the number's spelling still comes first in the same message.
            if (key == "pack_size" && effect.empty()) effect = BodyLimitEffect(reading.value);
            if (!effect.empty()) notes.push_back(effect);
            if (notes.empty()) continue;
            std::string message = Subject(args.element, key, text) + ": " + notes[0];
            for (size_t i = 1; i < notes.size(); ++i) message += "; " + notes[i];
            Warning(message);
        }
    }

    // The host's own limit on what the module reads: a filler longer than a
    // host message keeps. Input parameters make the body in the two sending
    // modes; the benchmark's is always the filler.
    std::string BodyLimitEffect(int32_t packSize) const {
        // The sending modes use the filler only when the chain has no <in> element. Missing nodes
        // along this path are harmless, as pugixml's child of an empty node is again empty. A size
        // equal to the limit still fits.
        const bool filler =
            m_chain.sendFlag == 1 || !m_chain.plugin.child("sub").child("inparams").child("in");
        if (!filler || packSize <= kEsbMaxBodyBytes) return "";
        return "longer than the " + std::to_string(kEsbMaxBodyBytes) +
               " bytes a host message keeps: the bodies are not kept and the run ends with status 4";
    }

    void CheckSub(pugi::xml_node sub) {
        CheckKeys(sub, kSubKeys, nullptr, "attribute");
        CheckChildren(sub, {"inparams"});
        if (pugi::xml_attribute id = sub.attribute("id")) {
            NumberReading reading = ReadAsTheModuleDoes(id.value());
            if (!reading.surprise.empty()) Warning(Subject(sub, id) + ": " + reading.surprise);
        }
        pugi::xml_node inparams = sub.child("inparams");
        if (!inparams) return;
        CheckKeys(inparams, kNoKeys, nullptr, "attribute");
        CheckChildren(inparams, {"in"});
        int count = 0;
        for (pugi::xml_node in = inparams.child("in"); in; in = in.next_sibling("in")) {
            // Testing for equality gives one warning, placed at the first entry that is too many.
            // Later entries are still checked for their own mistakes.
            if (++count == 257)
                Warning(m_places.Of(in) + ": more than 256 <in> entries; the module uses the first 256");
            CheckIn(in);
        }
    }

    void CheckIn(pugi::xml_node in) {
        CheckKeys(in, kInKeys, nullptr, "attribute");
        pugi::xml_attribute type = in.attribute("type");
        pugi::xml_attribute value = in.attribute("value");
        // Only the first character decides, so "Int" counts as I, while a lowercase "i" is not
        // accepted.
        const char kind = type ? type.value()[0] : '\0';
        // strchr also finds the terminating zero of "CFIS", so an empty or missing type would pass
        // the first test; the second one catches it.
        if (std::strchr("CFIS", kind) == nullptr || kind == '\0') {
            Warning((type ? Subject(in, type) : m_places.Of(in) + ": <in>") +
                    ": the type is not C, F, I or S; the module declares the field and puts no value");
            return;
        }
        if (!value) return;
        const std::string text = value.value();
        if (kind == 'I') {
            NumberReading reading = ReadAsTheModuleDoes(text);
            if (!reading.surprise.empty()) Warning(Subject(in, value) + ": " + reading.surprise);
        } else if (kind == 'F') {
            char* end = nullptr;
            // Accepts what strtod reads in full, trailing spaces included. "1.5x" stops at the x
            // and is reported as read as 1.5; an empty value leaves `end` at the start and is
            // reported as 0.
            const double read = std::strtod(text.c_str(), &end);
            while (end != nullptr && Space(*end)) ++end;
            if (end == text.c_str() || (end != nullptr && *end != '\0')) {
                char shown[64];
                std::snprintf(shown, sizeof shown, "%g", read);
                Warning(Subject(in, value) + ": not a floating-point number: the module reads " + shown);
            }
        } else if (kind == 'C' && text.size() > 1) {
            Warning(Subject(in, value) + ": type C takes one character: the module puts \"" +
                    text.substr(0, 1) + "\"");
        }
    }

    void CheckAnswer(pugi::xml_node answer) {
        CheckKeys(answer, AnswerKeys(), nullptr, "answering-service setting");
        for (pugi::xml_attribute attribute : answer.attributes()) {
            bool known = false;
            for (const std::string& k : AnswerKeys()) known = known || k == attribute.name();
            if (!known) continue;
            // Each attribute is read alone into fresh settings, so one bad value does not hide the
            // next and every problem gets a place of its own. The settings are thrown away; only
            // the verdict counts.
            AnswerSettings settings;
            std::string problem;
            if (!ReadAnswerSettings({{attribute.name(), attribute.value()}}, &settings, &problem))
                Error(Subject(answer, attribute) + ": " + problem);
        }
    }

    void CheckHost(pugi::xml_node host) {
        CheckKeys(host, HostKeys(), nullptr, "host setting");
        CheckChildren(host, {"stage"});
        std::vector<RateStage> stages;
        bool allRead = true;
        for (pugi::xml_node stage : host.children("stage")) {
            CheckKeys(stage, StageKeys(), nullptr, "stage setting");
            RateStage read;
            std::string problem;
            // The rate that "hold" refers to: that of the last stage read successfully, or 0 for
            // the first. After a failed stage the next one is therefore measured against an
            // earlier rate.
            const double before = stages.empty() ? 0 : stages.back().perSecond;
            if (!stage.attribute("duration") || !stage.attribute("rate")) {
                Error(m_places.Of(stage) +
                      ": <stage> needs duration and rate (rate=\"hold\" keeps the one before)");
                allRead = false;
            } else if (!ParseStage(stage.attribute("duration").value(), stage.attribute("rate").value(),
                                   before, &read, &problem)) {
                Error(m_places.Of(stage) + ": <stage>: " + problem);
                allRead = false;
            } else {
                stages.push_back(read);
            }
        }
        if (host.child("stage")) {
            // Judged only when every stage was read. With one left out, the list could seem to
            // send nothing although the broken stage was the one with a rate.
            if (allRead && !StagesSendRequests(stages))
                Error(m_places.Of(host) +
                      ": its stages send nothing: give a stage of some length whose rate is "
                      "above 0");
            if (host.attribute("rate")) Error(m_places.Of(host) + ": a rate and stages: give one of them");
            if (m_chain.mode == "bench")
                Error(m_places.Of(host) +
                      ": <stage>: nobody reads it: the codec benchmark sends no requests");
        }
        if (pugi::xml_attribute rate = host.attribute("rate")) {
            double value = 0;
            std::string problem;
            // An unreadable rate is reported before its uselessness to the benchmark, so the
            // attribute draws one error at most.
            if (!ParseRate(rate.value(), &value, &problem))
                Error(Subject(host, rate) + ": " + problem);
            else if (m_chain.mode == "bench")
                Error(Subject(host, rate) + ": nobody reads it: the codec benchmark sends no requests");
        }
    }

    const Chain& m_chain;
    Places m_places;
    const Assignments& m_args;
    const Assignments& m_answers;
    SettingsReport m_report;
};

}  // namespace

SettingsReport CheckChainSettings(const Chain& chain, const std::string& text,
                                  const Assignments& argOverrides, const Assignments& answerOverrides) {
    // The checker is a temporary, which suits its references: it is gone before the arguments can
    // be.
    return Checker(chain, text, argOverrides, answerOverrides).Run();
}

// Prints everything before answering, so the user can correct all findings in one pass. A report
// with no errors and two warnings gives true normally and false when strict, where the warnings
// are also labelled as errors.
bool ReportSettings(const SettingsReport& report, bool strict) {
    for (const std::string& error : report.errors)
        std::fprintf(stderr, "[plexa-host] error: %s\n", error.c_str());
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, strict ? "[plexa-host] error: %s (--strict)\n" : "[plexa-host] warning: %s\n",
                     warning.c_str());
    return report.errors.empty() && (!strict || report.warnings.empty());
}

}  // namespace plexa_host
