// The peer: the same request/answer work done over ZeroMQ's in-process
// transport, in this binary, so that our figures can be read as ratios.
//
// As many echo threads (ROUTER or REP sockets) as senders. In pairs, each
// sender has its own echo thread, the most favourable layout for the peer; in
// the spread layout every sender's requests go to every echo thread in turn,
// as the core's round robin hands one sender's answers to every worker.
#pragma once

#include <cstdint>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_bench {

struct PeerWindowSettings {
    int32_t senders = 1;
    int32_t window = 1000;  // above this many outstanding the sender waits...
    int32_t refill = 500;   // ...until only this many are left
    int32_t payload = 200;  // bytes per request
    bool spread = false;    // every sender connected to every echo thread
    bool busyPoll = false;  // receives poll without sleeping
};

struct PeerResult {
    double answersPerSecond = 0;              // all senders together, over the window
    std::vector<double> perSender;            // answers per second of each sender
    plexa_host::CLatencyHistogram roundTrip;  // one-at-a-time only: between two answers of a sender
    std::vector<plexa_host::CLatencyHistogram> roundTripPerSender;  // the same, sender by sender
    bool ok = false;  // false: a socket call failed (reported on stderr)
};

// DEALER senders against ROUTER echo threads (paired or spread), keeping a
// window of requests outstanding as the asynchronous test does.
PeerResult RunPeerWindowed(const PeerWindowSettings& settings);

// REQ senders, each against its own REP echo thread: one request at a time;
// with `busyPoll` both ends spin on their receives instead of sleeping.
PeerResult RunPeerOneAtATime(int32_t senders, int32_t payload, bool busyPoll);

}  // namespace plexa_bench
