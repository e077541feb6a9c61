#include "host/nats/serve.h"

#include <nats/nats.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "host/esb/esb_message.h"
#include "host/nats/redact.h"
#include "host/run/stop_signal.h"
#include "host/run/run_identity.h"
#include "host/run/summary_json.h"
#include "interfaces/message_layout.h"

namespace plexa_nats {


namespace {

constexpr int64_t kPollMs = 50;

int32_t SenderIndexOf(plexa_host::CEsbMessage& message) {
    return plexa_layout::SenderIndexOf(
        [&message](int32_t tag, int32_t* value) { return message.ReadInt(tag, 0, value); });
}

}  // namespace

void ServeCounts::Add(const ServeCounts& o) {
    served += o.served;
    registrations += o.registrations;
    malformed += o.malformed;
    no_reply_subject += o.no_reply_subject;
    publish_failed += o.publish_failed;
    for (int i = 0; i < kMaxSenders; ++i) per_sender[i] += o.per_sender[i];
    other_sender += o.other_sender;
}

// Each worker owns its subscription, its message and its counts; the
// counts are read by others only after the worker has ended, or as a
// snapshot that may lag by a request.
struct CNatsServe::Worker {
    natsSubscription* subscription = nullptr;
    std::thread thread;
    plexa_host::CEsbMessage message;
    // Written by the worker under its own (uncontended) lock, so that a
    // snapshot taken while it runs is consistent.
    ServeCounts counts;
    mutable std::mutex mutex;
};

CNatsServe::CNatsServe() = default;
CNatsServe::~CNatsServe() { Stop(); }

bool CNatsServe::Start(const ServeOptions& options, std::string* error) {
    m_options = options;
    m_displayUrl = RedactCredentials(EffectiveUrl(options.connection.url));
    if (options.subject.empty()) {
        *error = "serve needs a subject";
        return false;
    }
    if (options.workers < 1 || options.workers > 256) {
        *error = "--workers must lie between 1 and 256";
        return false;
    }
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

void CNatsServe::WorkerLoop(Worker* w) {
    while (!m_stop.load(std::memory_order_acquire)) {
        natsMsg* msg = nullptr;
        natsStatus s = natsSubscription_NextMsg(&msg, w->subscription, kPollMs);
        if (s == NATS_CONNECTION_CLOSED || s == NATS_INVALID_SUBSCRIPTION) break;
        if (s != NATS_OK) continue;  // time-out or a slow-consumer notice

        enum Outcome { kServed, kNoReply, kMalformed, kPublishFailed } outcome = kServed;
        bool registration = false;
        int32_t sender = -1;
        const char* reply = natsMsg_GetReply(msg);
        const void* data = natsMsg_GetData(msg);
        int length = natsMsg_GetDataLength(msg);
        if (reply == nullptr || *reply == '\0') {
            outcome = kNoReply;
        } else if (w->message.Load(data, length) != 0) {
            outcome = kMalformed;
        } else {
            plexa_host::CEsbMessage& m = w->message;
            if (plexa_layout::IsRegistration(m.Kind(), m.Code())) {
                registration = true;
                m.Field(plexa_layout::kTagAnswerMark)->PutInt(plexa_layout::kRegistrationAnswerMark, 0);
                m.Field(plexa_layout::kTagAnswerCode)->PutInt(plexa_layout::kRegistrationAnswerCode, 0);
                int32_t answerLength = 0;
                const void* answer = m.Serialize(&answerLength);
                s = answer != nullptr
                        ? natsConnection_Publish(m_connection.Get(), reply, answer, answerLength)
                        : NATS_ERR;
            } else {
                // The echo is the request itself: its bytes go back as they came.
                s = natsConnection_Publish(m_connection.Get(), reply, data, length);
                sender = SenderIndexOf(m);
            }
            if (s != NATS_OK) outcome = kPublishFailed;
        }
        natsMsg_Destroy(msg);

        std::lock_guard<std::mutex> lock(w->mutex);
        ServeCounts& c = w->counts;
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

std::string FormatServeSummary(const ServeCounts& c, double seconds, const std::string& stoppedBy,
                               const ServeOptions& o, const std::string& displayUrl) {
    std::string out;
    auto line = [&out](const char* label, const std::string& value) {
        char text[512];
        std::snprintf(text, sizeof text, "[serve] %-18s %s\n", label, value.c_str());
        out += text;
    };
    out += "[serve] summary\n";
    line("server", displayUrl);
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
    return out;
}

std::string ServeSummaryJson(const ServeCounts& c, double seconds, const std::string& stoppedBy,
                             const ServeOptions& o, const std::string& displayUrl, const std::string& startUtc,
                             const std::string& endUtc) {
    plexa_host::Json j;
    j["format"] = plexa_host::kServeSummaryFormat;
    j["role"] = "serve";
    j["server"] = displayUrl;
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
    return plexa_host::JsonText(j);
}

int RunServe(const ServeOptions& options) {
    // Before the client library starts its threads, so the stop requests
    // reach only the wait below.
    plexa_host::StopSignal::Install();

    CNatsServe serve;
    std::string error;
    if (!serve.Start(options, &error)) {
        std::fprintf(stderr, "[serve] %s\n", error.c_str());
        return 3;
    }
    std::fprintf(stdout, "[serve] answering %s on %s%s with %d worker%s; Ctrl-C stops\n",
                 options.subject.c_str(), serve.DisplayUrl().c_str(),
                 options.queue.empty() ? "" : (" in queue group " + options.queue).c_str(), options.workers,
                 options.workers == 1 ? "" : "s");
    std::fflush(stdout);

    auto start = std::chrono::steady_clock::now();
    const std::string startUtc = plexa_host::UtcIso8601(std::chrono::system_clock::now());
    std::string stoppedBy = "duration";
    for (;;) {
        if (plexa_host::StopSignal::WaitFor(200)) {
            stoppedBy = plexa_host::StopSignal::LastName();
            break;
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (options.duration_s > 0 && elapsed >= options.duration_s) break;
    }
    serve.Stop();
    CloseClientLibrary();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ServeCounts counts = serve.Counts();
    std::fputs(FormatServeSummary(counts, seconds, stoppedBy, options, serve.DisplayUrl()).c_str(), stdout);
    std::fflush(stdout);
    if (!options.json_file.empty()) {
        std::ofstream file(options.json_file, std::ios::binary | std::ios::trunc);
        file << ServeSummaryJson(counts, seconds, stoppedBy, options, serve.DisplayUrl(), startUtc,
                                 plexa_host::UtcIso8601(std::chrono::system_clock::now()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "[serve] cannot write %s: %s\n", options.json_file.c_str(),
                         std::strerror(errno));
            return 4;
        }
    }
    return 0;
}

}  // namespace plexa_nats
