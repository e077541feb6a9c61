#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/nats/nats_connection.h"

struct __natsSubscription;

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
};

// Per-sender counts cover sender indexes 0 to 99, the client's limit.
inline constexpr int kMaxSenders = 100;

struct ServeCounts {
    uint64_t served = 0;  // replies published, registrations included
    uint64_t registrations = 0;
    uint64_t malformed = 0;  // requests that did not load (not answered)
    uint64_t no_reply_subject = 0;
    uint64_t publish_failed = 0;
    std::array<uint64_t, kMaxSenders> per_sender{};  // test requests by sender index
    uint64_t other_sender = 0;                       // test requests naming no sender in range

    void Add(const ServeCounts& other);
};

// The answering service behind a NATS server: answers the registration
// (kind 2, code 2) with tag 3 = 3 and tag 5 = 2 and echoes every other
// request. Start and Stop on one thread; Counts from any.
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
    const std::string& DisplayUrl() const { return m_displayUrl; }

private:
    struct Worker;
    void WorkerLoop(Worker* worker);

    ServeOptions m_options;
    std::string m_displayUrl;
    ConnectionEvents m_events;
    CConnection m_connection;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<bool> m_stop{false};
};

// The summary of a serve run: text for people, JSON for merge and scripts.
std::string FormatServeSummary(const ServeCounts& counts, double seconds, const std::string& stoppedBy,
                               const ServeOptions& options, const std::string& displayUrl);
std::string ServeSummaryJson(const ServeCounts& counts, double seconds, const std::string& stoppedBy,
                             const ServeOptions& options, const std::string& displayUrl,
                             const std::string& startUtc, const std::string& endUtc);

// `plexa-host serve`: runs until SIGINT or SIGTERM (or the duration),
// then prints the summary. Call it on the main thread before any other
// thread is started: it installs the StopSignal (host/run/stop_signal.h),
// which blocks both signals for every thread. The exit
// status: 0 done, 3 no connection or subscription, 4 summary not written.
int RunServe(const ServeOptions& options);

}  // namespace plexa_nats
