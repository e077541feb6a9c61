#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/answer/answer_service.h"
#include "host/bridge/serve_counts.h"
#include "host/bridge/serve_loop.h"
#include "host/nats/nats_connection.h"

namespace plexa_nats {

struct ServeOptions {
    ConnectionOptions connection;
    std::string subject = "plexa.requests";
    // Queue group: every serve of one group shares the requests, each
    // request going to one of them. Empty: every serve answers everything.
    std::string queue = "plexa-serve";
    int32_t workers = 1;    // subscriptions, each read by a thread of its own
    std::string json_file;  // also write the summary as JSON here
    double duration_s = 0;  // 0: until SIGINT or SIGTERM
    // The name every answer carries back to the bridge (one subject token:
    // no '.', '*', '>' or blanks). Empty: "<host name>-<process id>".
    std::string name;
    // Requests waiting in a worker's subscription above which further ones
    // are answered as refused at once instead of waiting their turn: a slow
    // serve then holds at most this many. 0: no limit.
    int32_t max_pending = 0;
    // The in-process answering service's processing time and counted faults
    // (--answer KEY=VALUE, host/run/answer_settings.h); workers, holding and
    // the hooks are not used here. Over NATS a refusal is an answer marked
    // refused, a drop no reply at all, a duplicate a second reply (a late
    // one for the bridge).
    plexa_host::AnswerOptions answer;
    // Where disconnects, reconnects and the loss of the connection are told
    // as they happen. Null: silent.
    FILE* notices = nullptr;
};

// The default serve name: the host's name and the process id, made a
// subject token.
std::string DefaultServeName();
// `name` made a subject token: every character that may not stand in one
// becomes '_'; empty stays empty.
std::string ServeNameToken(const std::string& name);

using plexa_bridge::kMaxSenders;
using plexa_bridge::ServeCounts;

// serve's settings beyond the transport's, from `options`.
plexa_bridge::ServeSettings SettingsOf(const ServeOptions& options);

// The answering service behind a NATS server: answers the registration
// (kind 2, code 2) with tag 3 = 3 and tag 5 = 2 and echoes every other
// request, on serve's one answering loop (host/bridge/serve_loop.h) over the
// NATS transport. Start and Stop on one thread; Counts from any.
class CNatsServe {
public:
    CNatsServe();
    ~CNatsServe();

    // Connects and subscribes `workers` times; false with *error (never
    // holding credentials).
    bool Start(const ServeOptions& options, std::string* error);
    // Unsubscribes and joins the workers; requests not yet read are left
    // to the other members of the queue group. Idempotent.
    void Stop();
    ServeCounts Counts() const;
    LinkFigures Link() const;
    // Tells the connection whether a request came since the last call, so
    // that an outage found by the pings counts from the last request heard.
    // Called by the owner a few times a second.
    void NoteHeard();
    // Whether the connection closed for good (reconnects used up).
    bool Lost() const;
    const std::string& DisplayUrl() const;
    const std::string& Name() const;

private:
    std::unique_ptr<plexa_bridge::CServeLoop> m_loop;
};

// `plexa-host serve`: runs until SIGINT or SIGTERM (or the duration),
// then prints the summary. Call it on the main thread before any other
// thread is started: it installs the StopSignal (host/run/stop_signal.h),
// which blocks both signals for every thread. The exit status:
// kServeOk, kServeNoConnection, kServeSummaryNotWritten, kServeLost.
int RunServe(const ServeOptions& options);

inline constexpr int kServeOk = 0;
inline constexpr int kServeNoConnection = 3;       // no connection or subscription at the start
inline constexpr int kServeSummaryNotWritten = 4;  // the JSON file could not be written
inline constexpr int kServeLost = 5;               // the connection closed for good (summary written)

}  // namespace plexa_nats
