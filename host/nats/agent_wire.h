// The messages between `plexa-host conduct` and its agents, as JSON texts
// on the NATS server, and the subjects they travel on. Every message read
// is checked member by member: a message of another kind, a missing or
// mistyped member or a name that is no plain token is refused, not half
// read. Nothing in a message names a file or a command for the agent; the
// chain travels as text.
//
// The conversation, under a prefix (default "plexa.conduct"):
//   agent -> PREFIX.hello            Hello, once a second until ordered
//   conductor -> PREFIX.agent.NAME.INSTANCE   ClockProbe (request; the reply is a ClockReading)
//   conductor -> PREFIX.agent.NAME.INSTANCE   TestOrder  (request; the reply is an OrderAnswer)
//   agent -> the order's report subject: Started, Progress once a second,
//            then the Result in Parts (a summary may be larger than one message)
// From protocol 2 on (the Hello says which; members that a protocol 1 peer
// does not send are optional, and it ignores the ones it does not know):
//   conductor -> PREFIX.agent.NAME.INSTANCE   Resend: after its own link was
//            down, what it missed (Started, Progress from a sequence, the
//            Result), sent again on the report subject
//   conductor -> PREFIX.agent.NAME.INSTANCE   ClockProbe after the result
//            (the offset again, for the drift), then Received: the agent may end
// From protocol 3 on (a conductor sends these only to agents that said 3):
//   an order may be one step of a sequence (a sweep): it names the sweep
//            and the step, and how long the agent waits for the next order
//            of that sweep after this one's Received; each step has a run
//            id of its own, so Started, Progress, Parts, Resend and Received
//            go as for one test
//   conductor -> PREFIX.agent.NAME.INSTANCE   Done: the sweep is over, the agent ends
//   an order may ask for the run's histogram log, which the Result then
//            carries as text (or why it does not)
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/results/summary_json.h"

namespace plexa_nats {

inline constexpr char kDefaultConductPrefix[] = "plexa.conduct";
// The conversation this build speaks (see above); 1 for a peer that says none.
inline constexpr int32_t kConductProtocol = 3;
// The first protocol whose agents take a sweep's steps and send their histogram logs.
inline constexpr int32_t kSweepProtocol = 3;
// The longest an agent holds its result for the conductor after its run.
inline constexpr double kLongestHoldSeconds = 3600;

// The latest time a message may carry (2116): the times lie from 0 to here,
// so that the difference of any two fits in 64 bits.
inline constexpr int64_t kLatestUnixNs = int64_t{1} << 62;

// The wall clock the messages' `..._unix_ns` times are read on, in ns since 1970.
inline int64_t UnixNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string HelloSubject(const std::string& prefix);
std::string AgentSubject(const std::string& prefix, const std::string& name, const std::string& instance);
std::string ReportSubject(const std::string& prefix, const std::string& runId);

// Agent names and run ids stand in subjects and in file names: 1 to 64 of
// A-Z, a-z, 0-9, '-' and '_'.
bool IsPlainToken(const std::string& text);
// `text` made a plain token (other characters become '_', cut at 64);
// "agent" when nothing is left.
std::string PlainToken(const std::string& text);

struct Hello {
    std::string name;
    // Drawn at the agent's start, so that two agents given the same name
    // are told apart: each takes probes and orders on a subject of its own.
    std::string instance;
    std::string host;
    std::string module_service;
    int32_t module_version = 0;
    std::string module_built;
    int32_t protocol = 1;
};

struct ClockProbe {
    uint64_t sequence = 0;
};

struct ClockReading {
    uint64_t sequence = 0;
    int64_t agent_unix_ns = 0;  // the agent's wall clock when it answered
};

struct TestOrder {
    std::string run_id;
    std::string chain_text;  // the chain file's text
    std::string chain_name;  // how the summaries name it
    double duration_s = 0;
    double warmup_s = -1;                                   // below 0: the run's default
    std::vector<std::pair<std::string, std::string>> args;  // overrides of the client's <args>
    // This agent's share of the target rate (0: none), or of each stage's
    // rate; with stages and `stages_set_length` the run lasts as long as
    // they do, as plexa-host's without --duration.
    double rate = 0;
    std::vector<std::pair<double, double>> stages;  // [seconds, rate] each
    bool stages_set_length = false;
    // When to start, on the agent's own clock (the conductor has added the
    // agent's clock offset).
    int64_t start_unix_ns = 0;
    std::string report_subject;
    // The agent's clock minus the conductor's, as the conductor measured it:
    // the agent keeps it with its results, so that they can be merged on the
    // conductor's clock later (conduct --collect).
    int64_t clock_offset_ns = 0;
    // After its result the agent answers Resend and ClockProbe until
    // Received comes or this long has passed; 0: it ends at once.
    double hold_s = 0;
    // Protocol 3. A step of a sweep (sweep_id not empty): after Received
    // the agent waits up to next_wait_s for the next order of the same
    // sweep, or Done, instead of ending.
    std::string sweep_id;
    uint64_t step = 0;  // from 1
    double next_wait_s = 0;
    // The run writes its histogram log, and the Result carries it.
    bool hdr_log = false;
};

struct OrderAnswer {
    bool accepted = false;
    std::string reason;  // why not
};

struct Started {
    std::string name;
    int64_t started_unix_ns = 0;  // agent's clock, right before the client's start
    int64_t late_ns = 0;          // started minus the ordered start
};

// Sent with each second's time-series record: the run's own status line
// (totals so far, the rate and p99 of the last second as plexa-host shows
// them) and the record as the summary's "series" holds it.
struct Progress {
    std::string name;
    double elapsed_s = 0;
    double rate = 0;  // answers a second over the last second
    uint64_t answered = 0;
    uint64_t refused = 0;
    uint64_t timed_out = 0;
    std::string p99;          // as the run shows it, "-" for none
    plexa_host::Json record;  // an object; null before the first second
    uint64_t sequence = 0;    // 0, 1, ... in the order sent
};

struct Result {
    std::string name;
    int status = 0;            // the run's exit status
    std::string reason;        // why it has no summary, or what ended it
    plexa_host::Json summary;  // the run's JSON summary; null when there is none
    // Protocol 3, when the order asked for it: the run's histogram log as
    // text, or, when it is empty, why not.
    std::string hdr_log;
    std::string hdr_log_problem;
};

struct Resend {
    std::string run_id;
    uint64_t from = 0;  // the first Progress sequence missed
};

struct Received {
    std::string run_id;
};

struct Done {
    std::string sweep_id;
};

// One piece of an encoded Result: `index` of `count`.
struct Part {
    std::string name;
    uint32_t index = 0;
    uint32_t count = 0;
    std::string text;
};

std::string Encode(const Hello& m);
std::string Encode(const ClockProbe& m);
std::string Encode(const ClockReading& m);
std::string Encode(const TestOrder& m);
std::string Encode(const OrderAnswer& m);
std::string Encode(const Started& m);
std::string Encode(const Progress& m);
std::string Encode(const Result& m);
std::string Encode(const Part& m);
std::string Encode(const Resend& m);
std::string Encode(const Received& m);
std::string Encode(const Done& m);

// The kind a message says it is ("hello", "order", ...); empty when it is
// no JSON object with a kind.
std::string KindOf(const std::string& text);
// The plain name a message says it comes from ("name"); empty when it has none.
std::string SenderOf(const std::string& text);

// false with *error ("the part message: member index: expected ...") when
// `text` is not a message of that kind: read whole (no member twice), every
// member of its type and within its range (times within 0 to kLatestUnixNs,
// an order's seconds within the command line's bounds, a result's summary
// of the documented shape).
bool Decode(const std::string& text, Hello* m, std::string* error);
bool Decode(const std::string& text, ClockProbe* m, std::string* error);
bool Decode(const std::string& text, ClockReading* m, std::string* error);
bool Decode(const std::string& text, TestOrder* m, std::string* error);
bool Decode(const std::string& text, OrderAnswer* m, std::string* error);
bool Decode(const std::string& text, Started* m, std::string* error);
bool Decode(const std::string& text, Progress* m, std::string* error);
bool Decode(const std::string& text, Result* m, std::string* error);
bool Decode(const std::string& text, Part* m, std::string* error);
bool Decode(const std::string& text, Resend* m, std::string* error);
bool Decode(const std::string& text, Received* m, std::string* error);
bool Decode(const std::string& text, Done* m, std::string* error);

// Whether a shipped chain text may run on an agent: an XML document whose
// <bridge> names no server, no file and no credentials (an agent reaches
// the server with its own settings and opens no file a message names).
// false with *error.
bool CheckShippedChain(const std::string& text, std::string* error);

// A Result as Parts whose texts are at most `most` bytes each (at least 1 part).
std::vector<Part> SplitResult(const Result& result, size_t most);

// Gathers one agent's Parts, in any order, into its Result. The first part
// of each index counts: the same one again is let be, another text for it
// is refused. The whole result is held to kMostInputBytes, as every input.
class ResultAssembly {
public:
    // false with *error for a part that does not fit the ones before
    // (another count, an index out of range, another text for a part
    // already here, more than the bound in all).
    bool Add(const Part& part, std::string* error);
    bool Complete() const;
    // The Result, once Complete; false with *error when the text is no Result.
    bool Take(Result* result, std::string* error) const;

private:
    uint32_t m_count = 0;
    size_t m_bytes = 0;  // of the parts here
    std::vector<std::string> m_texts;
    std::vector<bool> m_have;
};

}  // namespace plexa_nats
