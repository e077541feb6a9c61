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

#include "host/bridge/outstanding_table.h"
#include "host/bridge/request_transport.h"
#include "host/esb/latency_histogram.h"
#include "host/esb/message_service_base.h"

class IMessageFactory;

namespace plexa_bridge {

struct BridgeSettings {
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
    // Reply lanes, each with a reply address, a thread and a table of
    // outstanding requests of its own; the requests are dealt out among
    // them in turn. One lane alone caps the rate at what its thread can load
    // and hand on (each hand-on may wake a client worker).
    int32_t reply_threads = 2;
    // kServe: serves of ours answer (the request's serialised form goes out,
    // the answer's comes back). kTarget: the user's own service answers; the
    // request's body (tag 8), or `payload` when it is not empty, goes out,
    // whatever comes back is the answer, and the client gets its request
    // back as that answer. The registration is then answered here.
    RequestMode mode = RequestMode::kServe;
    std::vector<char> payload;
};

// A reply names the serve that gave it; each one's figures.
struct ServeHostFigures {
    std::string name;
    uint64_t answered = 0;  // real answers delivered, registrations included
    uint64_t late = 0;      // replies after their request's time-out
    uint64_t refused = 0;   // requests the serve answered as refused
    plexa_host::CLatencyHistogram round_trips;
};

// One second of a run, counted from the bridge's start: what happened in it.
struct BridgeSecond {
    uint64_t answered = 0;
    uint64_t timed_out = 0;
    uint64_t refused = 0;      // for want of a connection, by the serves and by the broker
    uint64_t disconnects = 0;  // the link's faults: our own close at the end is not one
    uint64_t reconnects = 0;
    double disconnected_s = 0;  // time without a link
    bool lost = false;          // the connection closed for good (reconnects used up)
};

// Counts of a bridge, each exact when read after Stop.
struct BridgeStats {
    uint64_t published = 0;          // requests handed to the server
    uint64_t answered = 0;           // real answers delivered, registrations included
    uint64_t registrations = 0;      // of them: answers to a registration
    uint64_t timed_out = 0;          // requests not answered in time (answered by the bridge)
    uint64_t late = 0;               // replies after their time-out (released)
    uint64_t refused = 0;            // Deliver calls refused (no connection, publish failed)
    uint64_t refused_by_serve = 0;   // requests a serve answered as refused (passed on as such)
    uint64_t refused_by_broker = 0;  // requests the broker would not take (passed on as refused)
    uint64_t undeliverable = 0;      // answers the client's Deliver refused (released)
    uint64_t malformed = 0;          // replies that did not load
    uint64_t no_responders = 0;      // server notices that nobody served the subject
    uint64_t answered_at_stop = 0;   // replies that came during Stop (not delivered)
    uint64_t dropped_at_stop = 0;    // requests still outstanding after Stop's wait
    uint64_t outstanding = 0;
    uint64_t disconnects = 0;  // the link's faults: our own close at the end is not one
    uint64_t reconnects = 0;
    double disconnected_s = 0;  // time without a link
    bool lost = false;          // the connection closed for good (reconnects used up)
};

// The client's neighbour when the answer comes over a message bus. A
// message delivered to the bridge is published through the transport with a
// reply address of the bridge's; the reply is loaded into a new message from
// the factory and delivered to the service that sent the request (or, for a
// null sender, the previous neighbour), with the bridge as its sender.
//
// Ownership: the message belongs to the bridge when Deliver returns 0; it
// is released as soon as it is published. While there is no connection
// Deliver waits a little for it (at most kDisconnectedWaitMs, so that a
// sender does not spin through refusals) and then returns non-zero; the
// message stays with the caller.
//
// A request a serve answered as refused, or the broker would not take,
// comes back to its sender as the request itself with
// plexa_layout::kTagTimedOut holding 2; a timed-out one holds 1.
//
// Threads: Deliver runs on any thread, several at a time. Answers are
// delivered on the transport's reply threads, timed-out answers on the
// bridge's sweeper thread. Stop must come before the service that receives
// the answers goes away: once Stop returns nothing is delivered.
class CRequestBridge : public plexa_host::CMessageServiceBase, private ReplySink {
public:
    // Opens the transport and starts the sweeper. Null with *error set
    // (never holding credentials) when that fails.
    static CRequestBridge* Create(std::unique_ptr<RequestTransport> transport, const BridgeSettings& settings,
                                  IMessageFactory* factory, std::string* error);

    // Stops and destroys the bridge.
    int32_t Release() override;
    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override;
    // Refuses further requests, waits a little (at most the time-out, at
    // most 1 s) for the replies still on their way, which are counted but
    // not delivered, then ends the reply threads, the sweeper and the link;
    // requests still outstanding are dropped and counted. Idempotent.
    int32_t Stop() override;

    BridgeStats Stats() const;
    bool Connected() const;
    const TransportNames& Names() const { return m_transport->Names(); }
    // The server with credentials removed, for display.
    const std::string& DisplayUrl() const { return m_transport->DisplayUrl(); }
    const std::string& Destination() const { return m_transport->Destination(); }
    const char* DestinationKind() const { return m_transport->DestinationKind(); }
    RequestMode Mode() const { return m_settings.mode; }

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
    // Each whole second since the start, up to the last one completed.
    std::vector<BridgeSecond> PerSecond() const;
    // Whether the connection closed for good: the run cannot go on.
    bool Lost() const { return m_transport->Lost(); }

    static constexpr int32_t kDisconnectedWaitMs = 50;
    static constexpr int kMaxHosts = 64;  // serves heard of beyond these count as "other"
    static constexpr int32_t kMaxReplyThreads = 16;

protected:
    CRequestBridge(std::unique_ptr<RequestTransport> transport, const BridgeSettings& settings,
                   IMessageFactory* factory);
    // Virtual: a bridge of one transport's own (its settings kept beside
    // it) is ended by Release as what it is.
    virtual ~CRequestBridge();
    // Opens the transport and starts the sweeper; false with *error.
    bool Open(std::string* error);

private:
    // ReplySink
    void OnReply(size_t lane, const Reply& reply) override;
    void OnRefusedByBroker(size_t lane, uint64_t id) override;
    void OnMalformed() override;
    void OnNoResponders() override;
    void OnLinkEvent(LinkEvent event) override;

    struct ReplyLane;
    struct HostSlot;
    void Notice(const char* format, ...);
    HostSlot* HostOf(ReplyLane* lane, const char* name, size_t length);
    ReplyLane* LaneForNextRequest();
    size_t Outstanding() const;
    int32_t AnswerRegistrationHere(IEsbMessage* message, IMessageService* sender);
    void HandBackRefused(ReplyLane* lane, IEsbMessage* answer, const COutstandingTable::Taken& taken,
                         bool registration);
    void SampleSecond(int64_t nowNs);
    void SweepLoop();
    bool AnswerOneExpired(COutstandingTable& table, int64_t nowNs);
    IMessageService* AnswerTarget(IMessageService* sender) const;

    std::unique_ptr<RequestTransport> m_transport;
    BridgeSettings m_settings;
    IMessageFactory* m_factory;
    std::vector<std::unique_ptr<ReplyLane>> m_lanes;
    int64_t m_timeoutNs;

    std::thread m_sweeper;
    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_stopping = false;
    std::atomic<bool> m_stopped{false};    // Deliver refuses, nothing is delivered
    std::atomic<int32_t> m_delivering{0};  // Deliver calls under way
    std::vector<char> m_sweepBytes;        // sweeper thread only
    IEsbMessage* m_spare = nullptr;        // sweeper thread only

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
    std::atomic<uint64_t> m_refusedByBroker{0};

    // Slots are made by the reply threads under m_hostMutex and never move
    // (the vector is reserved for kMaxHosts); m_hostCount publishes them.
    std::vector<std::unique_ptr<HostSlot>> m_hosts;
    std::atomic<int> m_hostCount{0};
    mutable std::mutex m_hostMutex;

    // Sweeper thread only, but m_seconds is read by PerSecond under m_secondsMutex.
    int64_t m_startNs = 0;
    BridgeSecond m_sampled;  // the totals at the end of the last second sampled
    std::vector<BridgeSecond> m_seconds;
    mutable std::mutex m_secondsMutex;
    uint64_t m_refusedNoticed = 0;
};

}  // namespace plexa_bridge
