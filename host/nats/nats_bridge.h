#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/esb/latency_histogram.h"
#include "host/esb/message_service_base.h"
#include "host/nats/nats_connection.h"
#include "host/nats/outstanding_table.h"
#include "interfaces/imessage_service.h"

class IMessageFactory;
struct __natsSubscription;
struct __natsMsg;

namespace plexa_nats {

struct BridgeOptions {
    ConnectionOptions connection;
    std::string subject = "plexa.requests";
    // A request not answered within this time is answered by the bridge: the
    // request with plexa_layout::kTagTimedOut holding 1. A timed-out
    // registration is counted but not answered: a made-up answer would start
    // a test that nobody answers.
    int32_t timeout_ms = 5000;
    // Where the bridge tells of its link: the disconnects, reconnects and
    // the loss of the connection as they happen, and the requests refused
    // for want of a connection as one line a second. Null: silent.
    FILE* notices = nullptr;
    std::string notice_prefix;
    // Threads that take the replies, each with a reply subject and a table
    // of outstanding requests of its own; the requests are dealt out among
    // them in turn. One thread alone caps the rate at what it can load and
    // hand on (each hand-on may wake a client worker).
    int32_t reply_threads = 2;
};

// A reply names the serve that gave it (see serve.h); each one's figures.
struct ServeHostFigures {
    std::string name;
    uint64_t answered = 0;  // real answers delivered, registrations included
    uint64_t late = 0;      // replies after their request's time-out
    uint64_t refused = 0;   // requests the serve answered as refused
    plexa_host::CLatencyHistogram round_trips;
};

// Counts of a bridge, each exact when read after Stop.
struct BridgeStats {
    uint64_t published = 0;         // requests handed to the server
    uint64_t answered = 0;          // real answers delivered, registrations included
    uint64_t registrations = 0;     // of them: answers to a registration
    uint64_t timed_out = 0;         // requests not answered in time (answered by the bridge)
    uint64_t late = 0;              // replies after their time-out (released)
    uint64_t refused = 0;           // Deliver calls refused (no connection, publish failed)
    uint64_t refused_by_serve = 0;  // requests a serve answered as refused (passed on as such)
    uint64_t undeliverable = 0;     // answers the client's Deliver refused (released)
    uint64_t malformed = 0;         // replies that did not load
    uint64_t no_responders = 0;     // server notices that nobody served the subject
    uint64_t answered_at_stop = 0;  // replies that came during Stop (not delivered)
    uint64_t dropped_at_stop = 0;   // requests still outstanding after Stop's wait
    uint64_t outstanding = 0;
    uint64_t disconnects = 0;  // the link's faults: our own close at the end is not one
    uint64_t reconnects = 0;
    double disconnected_s = 0;  // time without a link
    bool lost = false;          // the connection closed for good (reconnects used up)
};

// The client's neighbour when the answering services sit behind a NATS
// server. A message delivered to the bridge is serialised and published on
// the subject with a reply subject of the bridge's; the reply is loaded
// into a new message from the factory and delivered to the service that
// sent the request (or, for a null sender, the previous neighbour), with
// the bridge as its sender.
//
// Ownership: the message belongs to the bridge when Deliver returns 0; it
// is released as soon as it is published. While there is no connection
// Deliver waits a little for it (at most kDisconnectedWaitMs, so that a
// sender does not spin through refusals) and then returns non-zero; the
// message stays with the caller.
//
// A request a serve answered as refused comes back to its sender as the
// request itself with plexa_layout::kTagTimedOut holding 2; a timed-out one
// holds 1.
//
// Threads: Deliver runs on any thread, several at a time. Answers are
// delivered on the bridge's reply threads, timed-out answers on its
// sweeper thread. Stop must come before the service that
// receives the answers goes away: once Stop returns nothing is delivered.
class CNatsBridge final : public plexa_host::CMessageServiceBase {
public:
    // Connects, subscribes to the reply subjects and starts the sweeper.
    // Null with *error set (never holding credentials) when that fails.
    static CNatsBridge* Create(const BridgeOptions& options, IMessageFactory* factory, std::string* error);

    // Stops and destroys the bridge.
    int32_t Release() override;
    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override;
    // Refuses further requests, waits a little (at most the time-out, at
    // most 1 s) for the replies still on their way, which are counted but
    // not delivered, then ends the subscription and the sweeper; requests
    // still outstanding are dropped and counted. Idempotent.
    int32_t Stop() override;

    BridgeStats Stats() const;
    bool Connected() const;
    // The server list with credentials removed, for display.
    const std::string& DisplayUrl() const { return m_displayUrl; }
    const std::string& Subject() const { return m_options.subject; }

    // Round-trip times of the real answers (from Deliver to the reply's
    // arrival), recorded so far; any thread, any time.
    plexa_host::CLatencyHistogram RoundTrips() const;
    // Paced requests only (request_pacer.h): from their intended start to
    // the reply's arrival, so that a request sent late counts its wait.
    plexa_host::CLatencyHistogram FromIntendedStart() const;
    // The round trips of the same requests: their service times.
    plexa_host::CLatencyHistogram PacedRoundTrips() const;
    // Each serve heard from, in the order first heard; any thread.
    std::vector<ServeHostFigures> Hosts() const;
    // Whether the connection closed for good: the run cannot go on.
    bool Lost() const { return m_connection.Lost(); }

    static constexpr int32_t kDisconnectedWaitMs = 50;
    static constexpr int kMaxHosts = 64;  // serves heard of beyond these count as "other"
    static constexpr int32_t kMaxReplyThreads = 16;

private:
    CNatsBridge(const BridgeOptions& options, IMessageFactory* factory);
    ~CNatsBridge();
    bool Open(std::string* error);

    struct ReplyLane;
    void ReplyLoop(ReplyLane* lane);
    static void OnDisconnected(void* closure);
    static void OnReconnected(void* closure);
    static void OnLost(void* closure);
    void Notice(const char* format, ...);
    void HandleReply(ReplyLane* lane, __natsMsg* msg);
    struct HostSlot;
    HostSlot* HostOf(ReplyLane* lane, const char* name, size_t length);
    ReplyLane* LaneForNextRequest();
    size_t Outstanding() const;
    void NoticeRefusals(int64_t nowNs);
    void SweepLoop();
    bool AnswerOneExpired(COutstandingTable& table, int64_t nowNs);
    IMessageService* AnswerTarget(IMessageService* sender) const;

    BridgeOptions m_options;
    IMessageFactory* m_factory;
    std::string m_displayUrl;
    ConnectionEvents m_events;
    CConnection m_connection;
    std::vector<std::unique_ptr<ReplyLane>> m_lanes;
    int64_t m_timeoutNs;

    std::thread m_sweeper;
    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_stopping = false;
    std::atomic<bool> m_stopped{false};         // Deliver refuses, nothing is delivered
    std::atomic<bool> m_readerStop{false};      // the reply threads end
    std::atomic<int32_t> m_delivering{0};       // Deliver calls under way
    std::vector<char> m_sweepBytes;             // sweeper thread only
    IEsbMessage* m_spare = nullptr;             // sweeper thread only

    // Counted by any of the threads (reply threads, sweeper, Deliver's
    // callers), read by anyone.
    std::atomic<uint64_t> m_published{0};
    std::atomic<uint64_t> m_answered{0};
    std::atomic<uint64_t> m_registrations{0};
    std::atomic<uint64_t> m_timedOut{0};
    std::atomic<uint64_t> m_late{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_undeliverable{0};
    std::atomic<uint64_t> m_malformed{0};
    std::atomic<uint64_t> m_noResponders{0};
    std::atomic<uint64_t> m_droppedAtStop{0};
    std::atomic<uint64_t> m_answeredAtStop{0};
    std::atomic<uint64_t> m_refusedByServe{0};

    // Slots are made by the reply threads under m_hostMutex and never move
    // (the vector is reserved for kMaxHosts); m_hostCount publishes them.
    std::vector<std::unique_ptr<HostSlot>> m_hosts;
    std::atomic<int> m_hostCount{0};
    mutable std::mutex m_hostMutex;

    // Sweeper thread only.
    int64_t m_startNs = 0;
    int64_t m_secondsNoticed = 0;  // whole seconds since the start told of
    uint64_t m_refusedNoticed = 0;
};

}  // namespace plexa_nats
