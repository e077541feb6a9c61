// The peer: the same request/answer work done over ZeroMQ's in-process
// transport, in this binary, so that our figures can be read as ratios.
//
// Each sender has its own echo thread on the other end (a ROUTER or REP
// socket), the most favourable layout for the peer: no sender shares a
// socket or a thread with another.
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
};

struct PeerResult {
    double answersPerSecond = 0;              // all senders together, over the window
    std::vector<double> perSender;            // answers per second of each sender
    plexa_host::CLatencyHistogram roundTrip;  // one-at-a-time only: between two answers of a sender
    std::vector<plexa_host::CLatencyHistogram> roundTripPerSender;  // the same, sender by sender
    bool ok = false;  // false: a socket call failed (reported on stderr)
};

// DEALER senders, each against its own ROUTER echo thread, keeping a window
// of requests outstanding as the asynchronous test does.
PeerResult RunPeerWindowed(const PeerWindowSettings& settings);

// REQ senders, each against its own REP echo thread: one request at a time.
PeerResult RunPeerOneAtATime(int32_t senders, int32_t payload);

}  // namespace plexa_bench
