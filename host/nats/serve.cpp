#include "host/nats/serve.h"

#include <nats/nats.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "host/bridge/redact.h"
#include "host/bridge/serve_name.h"
#include "host/esb/esb_message.h"
#include "host/nats/request_frame.h"
#include "host/results/run_identity.h"
#include "host/results/summary_json.h"
#include "host/run/stop_signal.h"
#include "interfaces/message_layout.h"

namespace plexa_nats {

using plexa_bridge::HostName;
using plexa_bridge::ProcessId;

namespace {

constexpr int64_t kPollMs = 50;

int32_t SenderIndexOf(plexa_host::CEsbMessage& message) {
    return plexa_layout::SenderIndexOf(
        [&message](int32_t tag, int32_t* value) { return message.ReadInt(tag, 0, value); });
}

}  // namespace

std::string ServeNameToken(const std::string& name) {
    std::string token = name;
    for (char& c : token) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7f || c == '.' || c == '*' || c == '>') c = '_';
    }
    return token;
}

std::string DefaultServeName() { return ServeNameToken(HostName() + "-" + std::to_string(ProcessId())); }

// Each worker owns its subscription, its message and its counts; the
// counts are read by others only after the worker has ended, or as a
// snapshot that may lag by a request.
struct CNatsServe::Worker {
    natsSubscription* subscription = nullptr;
    std::thread thread;
    plexa_host::CEsbMessage message;
    std::string subject;       // the reply subject with our name, built per reply
    std::vector<char> framed;  // a changed answer behind the request's head
    // Written by the worker under its own (uncontended) lock, so that a
    // snapshot taken while it runs is consistent.
    ServeCounts counts;
    mutable std::mutex mutex;
};

CNatsServe::CNatsServe() {
    m_events.disconnected = &CNatsServe::OnDisconnected;
    m_events.reconnected = &CNatsServe::OnReconnected;
    m_events.lost = &CNatsServe::OnLost;
    m_events.closure = this;
}
CNatsServe::~CNatsServe() { Stop(); }

void CNatsServe::Notice(const char* what) {
    if (m_options.notices == nullptr) return;
    std::fprintf(m_options.notices, "[serve] %s %s\n", what, m_displayUrl.c_str());
    std::fflush(m_options.notices);
}
void CNatsServe::OnDisconnected(void* closure) {
    static_cast<CNatsServe*>(closure)->Notice("disconnected, reconnecting to");
}
void CNatsServe::OnReconnected(void* closure) { static_cast<CNatsServe*>(closure)->Notice("reconnected to"); }
void CNatsServe::OnLost(void* closure) {
    static_cast<CNatsServe*>(closure)->Notice("connection closed for good (reconnects used up):");
}

bool CNatsServe::Start(const ServeOptions& options, std::string* error) {
    m_options = options;
    m_displayUrl = RedactCredentials(EffectiveUrl(options.connection.url));
    m_name = options.name.empty() ? DefaultServeName() : options.name;
    if (options.subject.empty()) {
        *error = "serve needs a subject";
        return false;
    }
    if (options.workers < 1 || options.workers > 256) {
        *error = "--workers must lie between 1 and 256";
        return false;
    }
    if (ServeNameToken(m_name) != m_name) {
        *error = "--name \"" + m_name + "\" may not hold '.', '*', '>', blanks or control characters";
        return false;
    }
    m_faults = std::make_unique<plexa_host::CAnswerFaults>(options.answer);
    if (!m_connection.Open(options.connection, m_events, error)) return false;
    for (int32_t i = 0; i < options.workers; ++i) {
        auto worker = std::make_unique<Worker>();
        natsStatus s =
            options.queue.empty()
                ? natsConnection_SubscribeSync(&worker->subscription, m_connection.Get(),
                                               options.subject.c_str())
                : natsConnection_QueueSubscribeSync(&worker->subscription, m_connection.Get(),
                                                    options.subject.c_str(), options.queue.c_str());
        if (s != NATS_OK) {
            *error = std::string("cannot subscribe to ") + options.subject + ": " + natsStatus_GetText(s);
            Stop();
            return false;
        }
        natsSubscription_SetPendingLimits(worker->subscription, -1, -1);
        m_workers.push_back(std::move(worker));
    }
    // The subscriptions must be known to the server before anyone is told
    // that serve is ready, or the first requests would find no one.
    natsConnection_FlushTimeout(m_connection.Get(), 5000);
    for (auto& worker : m_workers) {
        Worker* w = worker.get();
        w->thread = std::thread([this, w] { WorkerLoop(w); });
    }
    return true;
}

namespace {

void SleepMs(int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void CNatsServe::WorkerLoop(Worker* w) {
    const plexa_host::AnswerOptions& a = m_options.answer;
    const int32_t pendingLimit =
        m_options.max_pending > 0 ? std::max<int32_t>(1, m_options.max_pending / m_options.workers) : 0;
    while (!m_stop.load(std::memory_order_acquire)) {
        natsMsg* msg = nullptr;
        natsStatus s = natsSubscription_NextMsg(&msg, w->subscription, kPollMs);
        if (s == NATS_CONNECTION_CLOSED || s == NATS_INVALID_SUBSCRIPTION) break;
        if (s != NATS_OK) continue;  // time-out or a slow-consumer notice

        enum Outcome { kServed, kNoReply, kMalformed, kPublishFailed, kRefusedPending, kRefused, kDropped };
        Outcome outcome = kServed;
        bool registration = false;
        bool duplicated = false, delayed = false, misaddressed = false;
        int32_t sender = -1;
        const char* reply = natsMsg_GetReply(msg);
        // A request of the bridge comes behind a head (request_frame.h) that
        // goes back in front of its answer; any other request is the message
        // alone and so is its answer.
        const char* whole = natsMsg_GetData(msg);
        const int wholeLength = natsMsg_GetDataLength(msg);
        uint64_t id = 0;
        const size_t head = ReadFrameHead(whole, wholeLength, &id) ? kFrameHeadBytes : 0;
        const void* data = whole + head;
        int length = wholeLength - static_cast<int>(head);
        // Sends `bytes` back on the reply subject, our name appended (and
        // the refusal mark).
        auto send = [&](const void* bytes, int count, bool refusal) {
            w->subject.assign(reply);
            w->subject += '.';
            w->subject += m_name;
            if (refusal) w->subject += ".refused";
            return natsConnection_Publish(m_connection.Get(), w->subject.c_str(), bytes, count);
        };
        // The request itself goes back as it came, head and all.
        auto echo = [&](bool refusal) { return send(whole, wholeLength, refusal); };
        // A changed answer goes back behind the request's head.
        auto publish = [&](const void* bytes, int count) {
            if (head == 0) return send(bytes, count, false);
            w->framed.assign(whole, whole + head);
            w->framed.insert(w->framed.end(), static_cast<const char*>(bytes),
                             static_cast<const char*>(bytes) + count);
            return send(w->framed.data(), static_cast<int>(w->framed.size()), false);
        };
        int pending = 0;
        if (reply == nullptr || *reply == '\0') {
            outcome = kNoReply;
        } else if (w->message.Load(data, length) != 0) {
            outcome = kMalformed;
        } else if (plexa_layout::IsRegistration(w->message.Kind(), w->message.Code())) {
            plexa_host::CEsbMessage& m = w->message;
            registration = true;
            if (a.refuseRegistration) {
                outcome = kRefused;
                s = echo(true);
            } else if (!a.answerRegistration) {
                outcome = kDropped;
            } else {
                m.Field(plexa_layout::kTagAnswerMark)->PutInt(plexa_layout::kRegistrationAnswerMark, 0);
                m.Field(plexa_layout::kTagAnswerCode)->PutInt(plexa_layout::kRegistrationAnswerCode, 0);
                int32_t answerLength = 0;
                const void* answer = m.Serialize(&answerLength);
                s = answer != nullptr ? publish(answer, answerLength) : NATS_ERR;
            }
        } else {
            plexa_host::CEsbMessage& m = w->message;
            sender = SenderIndexOf(m);
            const uint32_t n = m_faults->NumberDelivered();
            if (pendingLimit > 0 &&
                natsSubscription_GetPending(w->subscription, &pending, nullptr) == NATS_OK &&
                pending >= pendingLimit) {
                outcome = kRefusedPending;
                s = echo(true);
            } else if (m_faults->Refuses(n)) {
                outcome = kRefused;
                s = echo(true);
            } else {
                const plexa_host::AnswerPlan plan = m_faults->Plan(m_faults->NumberAccepted());
                if (plan.drop) {
                    outcome = kDropped;
                } else {
                    SleepMs(plan.processingMs);
                    if (plan.delay) {
                        delayed = true;
                        SleepMs(plan.delayMs);
                    }
                    const void* changed = nullptr;
                    int32_t changedLength = 0;
                    if (plan.misaddress) {
                        misaddressed = true;
                        m.Field(plexa_layout::kTagAsyncSender)->PutInt(plan.misaddressIndex, 0);
                        m.Field(plexa_layout::kTagSyncSender)->PutInt(plan.misaddressIndex, 0);
                        changed = m.Serialize(&changedLength);
                    }
                    // The echo is the request itself: its bytes go back as they came.
                    auto answer = [&] {
                        if (!misaddressed) return echo(false);
                        return changed != nullptr ? publish(changed, changedLength) : NATS_ERR;
                    };
                    s = answer();
                    if (s == NATS_OK && plan.duplicate) {
                        duplicated = true;
                        s = answer();
                    }
                }
            }
        }
        if ((outcome == kServed || outcome == kRefused || outcome == kRefusedPending) && s != NATS_OK)
            outcome = kPublishFailed;
        natsMsg_Destroy(msg);

        std::lock_guard<std::mutex> lock(w->mutex);
        ServeCounts& c = w->counts;
        c.duplicated += duplicated ? 1 : 0;
        c.delayed += delayed ? 1 : 0;
        c.misaddressed += misaddressed ? 1 : 0;
        switch (outcome) {
            case kNoReply:
                ++c.no_reply_subject;
                continue;
            case kMalformed:
                ++c.malformed;
                continue;
            case kPublishFailed:
                ++c.publish_failed;
                continue;
            case kRefusedPending:
                ++c.refused_pending;
                continue;
            case kRefused:
                ++c.refused;
                continue;
            case kDropped:
                ++c.dropped;
                continue;
            case kServed:
                ++c.served;
                break;
        }
        if (registration)
            ++c.registrations;
        else if (sender >= 0 && sender < kMaxSenders)
            ++c.per_sender[sender];
        else
            ++c.other_sender;
    }
}

void CNatsServe::Stop() {
    m_stop.store(true, std::memory_order_release);
    for (auto& worker : m_workers) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    if (m_connection.Get() != nullptr) {
        // The replies already published must reach the server before we go.
        natsConnection_FlushTimeout(m_connection.Get(), 2000);
        m_connection.Shut();
    }
    for (auto& worker : m_workers) {
        if (worker->subscription != nullptr) {
            natsSubscription_Destroy(worker->subscription);
            worker->subscription = nullptr;
        }
    }
    m_connection.Close();
}

ServeCounts CNatsServe::Counts() const {
    ServeCounts total;
    for (const auto& worker : m_workers) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        total.Add(worker->counts);
    }
    return total;
}

namespace {

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::string FormatServeSummary(const ServeCounts& c, const LinkFigures& link, double seconds,
                               const std::string& stoppedBy, const ServeOptions& o,
                               const std::string& displayUrl, const std::string& name) {
    std::string out;
    auto line = [&out](const char* label, const std::string& value) {
        char text[512];
        std::snprintf(text, sizeof text, "[serve] %-18s %s\n", label, value.c_str());
        out += text;
    };
    out += "[serve] summary\n";
    line("server", displayUrl);
    line("name", name);
    line("subject", o.subject + (o.queue.empty() ? " (no queue group)" : " (queue group " + o.queue + ")"));
    line("workers", std::to_string(o.workers));
    line("duration", Fixed(seconds, 2) + " s (" + stoppedBy + ")");
    line("served", std::to_string(c.served));
    line("served/s", Fixed(seconds > 0 ? static_cast<double>(c.served) / seconds : 0, 0));
    line("registrations", std::to_string(c.registrations));
    std::string senders;
    for (int i = 0; i < kMaxSenders; ++i) {
        if (c.per_sender[i] == 0) continue;
        if (!senders.empty()) senders += ", ";
        senders += std::to_string(i) + ": " + std::to_string(c.per_sender[i]);
    }
    line("per sender", senders.empty() ? "none" : senders);
    if (c.other_sender) line("no sender index", std::to_string(c.other_sender));
    line("malformed", std::to_string(c.malformed));
    line("publish failed", std::to_string(c.publish_failed));
    if (c.no_reply_subject) line("no reply subject", std::to_string(c.no_reply_subject));
    if (c.refused_pending)
        line("refused, pending", std::to_string(c.refused_pending) + " (over --max-pending)");
    if (c.refused) line("refused (fault)", std::to_string(c.refused));
    if (c.dropped) line("dropped (fault)", std::to_string(c.dropped));
    if (c.duplicated) line("duplicated", std::to_string(c.duplicated));
    if (c.delayed) line("delayed", std::to_string(c.delayed));
    if (c.misaddressed) line("misaddressed", std::to_string(c.misaddressed));
    line("reconnects", std::to_string(link.reconnects) + " after " + std::to_string(link.disconnects) +
                           " disconnects, " + Fixed(static_cast<double>(link.disconnected_ns) / 1e9, 3) +
                           " s without a link" + (link.lost ? "; closed for good" : ""));
    return out;
}

std::string ServeSummaryJson(const ServeCounts& c, const LinkFigures& link, double seconds,
                             const std::string& stoppedBy, const ServeOptions& o,
                             const std::string& displayUrl, const std::string& name,
                             const std::string& startUtc, const std::string& endUtc) {
    plexa_host::Json j;
    j["format"] = plexa_host::kServeSummaryFormat;
    j["role"] = "serve";
    j["server"] = displayUrl;
    j["name"] = name;
    j["subject"] = o.subject;
    j["queue"] = o.queue;
    j["workers"] = o.workers;
    j["host"] = plexa_host::HostName();
    j["start_utc"] = startUtc;
    j["end_utc"] = endUtc;
    j["stopped_by"] = stoppedBy;
    j["duration_s"] = std::round(seconds * 1000.0) / 1000.0;
    j["served"] = c.served;
    j["served_per_s"] =
        std::round((seconds > 0 ? static_cast<double>(c.served) / seconds : 0) * 1000.0) / 1000.0;
    j["registrations"] = c.registrations;
    plexa_host::Json senders = plexa_host::Json::object();
    for (int i = 0; i < kMaxSenders; ++i)
        if (c.per_sender[i] != 0) senders[std::to_string(i)] = c.per_sender[i];
    j["per_sender"] = std::move(senders);
    j["other_sender"] = c.other_sender;
    j["malformed"] = c.malformed;
    j["publish_failed"] = c.publish_failed;
    j["no_reply_subject"] = c.no_reply_subject;
    j["refused_pending"] = c.refused_pending;
    j["refused"] = c.refused;
    j["dropped"] = c.dropped;
    j["duplicated"] = c.duplicated;
    j["delayed"] = c.delayed;
    j["misaddressed"] = c.misaddressed;
    j["disconnects"] = link.disconnects;
    j["reconnects"] = link.reconnects;
    j["disconnected_s"] = std::round(static_cast<double>(link.disconnected_ns) / 1e6) / 1000.0;
    j["lost"] = link.lost;
    return plexa_host::JsonText(j);
}

int RunServe(const ServeOptions& options) {
    // Before the client library starts its threads, so the stop requests
    // reach only the wait below.
    plexa_host::StopSignal::Install();

    CNatsServe serve;
    std::string error;
    // The client library's threads never take a stop request: they start with the signals blocked.
    plexa_host::StopSignal::BlockForNewThreads();
    const bool started = serve.Start(options, &error);
    plexa_host::StopSignal::UnblockHere();
    if (!started) {
        std::fprintf(stderr, "[serve] %s\n", error.c_str());
        return kServeNoConnection;
    }
    std::fprintf(stdout, "[serve] answering %s on %s%s with %d worker%s as %s; Ctrl-C stops\n",
                 options.subject.c_str(), serve.DisplayUrl().c_str(),
                 options.queue.empty() ? "" : (" in queue group " + options.queue).c_str(), options.workers,
                 options.workers == 1 ? "" : "s", serve.Name().c_str());
    std::fflush(stdout);

    auto start = std::chrono::steady_clock::now();
    const std::string startUtc = plexa_host::UtcIso8601(std::chrono::system_clock::now());
    std::string stoppedBy = "duration";
    for (;;) {
        if (plexa_host::StopSignal::WaitFor(200)) {
            stoppedBy = plexa_host::StopSignal::LastName();
            break;
        }
        if (serve.Lost()) {
            stoppedBy = "connection closed for good";
            break;
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (options.duration_s > 0 && elapsed >= options.duration_s) break;
    }
    const bool lost = serve.Lost();
    serve.Stop();
    const LinkFigures link = serve.Link();
    CloseClientLibrary();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ServeCounts counts = serve.Counts();
    std::fputs(FormatServeSummary(counts, link, seconds, stoppedBy, options, serve.DisplayUrl(), serve.Name())
                   .c_str(),
               stdout);
    std::fflush(stdout);
    if (!options.json_file.empty()) {
        std::ofstream file(options.json_file, std::ios::binary | std::ios::trunc);
        file << ServeSummaryJson(counts, link, seconds, stoppedBy, options, serve.DisplayUrl(), serve.Name(),
                                 startUtc, plexa_host::UtcIso8601(std::chrono::system_clock::now()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "[serve] cannot write %s: %s\n", options.json_file.c_str(),
                         std::strerror(errno));
            return kServeSummaryNotWritten;
        }
    }
    return lost ? kServeLost : kServeOk;
}

}  // namespace plexa_nats
