#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/thread_mutex.h"

// The window of one asynchronous sender: what it has in flight, what the
// workers have booked of its round, and whether it waits for the window to
// drain.
//
// The sender's count and the workers' count live on separate cache lines,
// and each side keeps its own stale reading of the other's. A stale reading
// can only understate the other side (both counts only grow within a
// round), so a window that looks open with it is open, and an answer that
// finds requests in flight with it finds them; only when the stale reading
// says "full" or "nothing in flight" is the other line read. In steady state
// a request and its answer therefore move no line between the sender and the
// workers, and the sender takes no lock at all.
//
// Threads: the sender's operations run on the sender's thread only; Book on
// any worker, several at a time; the mutex serialises the workers with each
// other and with the sender's round start, withdrawal and wait-flag hand-off.
class CSenderWindow {
public:
    struct Booking {
        bool overflow;  // no request of the round waits for it: not booked
        bool drained;   // the full window drained: wake the sender
        bool complete;  // the round's last answer: `received` and `startTick` hold the round
        int32_t received;
        uint32_t startTick;
    };
    struct Snapshot {
        int32_t inFlight;
        int32_t received;
        int32_t target;
        uint8_t waiting;
    };

    // --- the sender's thread ---
    // Nothing in flight, `target` answers to come.
    void BeginRound(int32_t target, int32_t startTick) {
        m_mutex.Acquire();
        const int64_t answered = m_answered.load(std::memory_order_relaxed);
        m_sent.store(answered, std::memory_order_relaxed);
        m_sentSeen = answered;
        m_answeredSeen = answered;
        m_target = target;
        m_roundStartTick = startTick;
        m_mutex.Release();
    }
    // Before the request leaves: its answer may be booked before Forward returns.
    void CountSent() {
        m_sent.store(m_sent.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // After a request went out: whether more than `transferNum` (and more
    // than `drainTarget`) are in flight. Then the wait flag is set and the
    // sender must wait for its start event, which the draining answer sets.
    bool MarkWaitingIfFull(int32_t transferNum, int32_t drainTarget) {
        const int64_t sent = m_sent.load(std::memory_order_relaxed);
        if (!Full(sent - m_answeredSeen, transferNum, drainTarget)) return false;
        m_answeredSeen = m_answered.load(std::memory_order_acquire);
        if (!Full(sent - m_answeredSeen, transferNum, drainTarget)) return false;
        m_mutex.Acquire();
        m_answeredSeen = m_answered.load(std::memory_order_relaxed);
        const bool full = Full(sent - m_answeredSeen, transferNum, drainTarget);
        if (full) m_waitFlag = 1;
        m_mutex.Release();
        return full;
    }
    // A step whose request never went out (`wasCounted`: it had been counted
    // by CountSent). True when that completes the round, which is then in
    // *received and *startTick.
    bool Withdraw(bool wasCounted, int32_t* received, uint32_t* startTick) {
        m_mutex.Acquire();
        if (wasCounted) {
            const int64_t sent = m_sent.load(std::memory_order_relaxed) - 1;
            m_sent.store(sent, std::memory_order_relaxed);
            if (m_sentSeen > sent) m_sentSeen = sent;
        }
        --m_target;
        // Only the last step can bring the target down to the answers already in.
        const bool complete = m_received == m_target;
        if (complete) {
            *received = m_received;
            m_received = 0;
        }
        *startTick = static_cast<uint32_t>(m_roundStartTick);
        m_mutex.Release();
        return complete;
    }

    // --- any worker ---
    Booking Book(int32_t drainTarget) {
        Booking booking{false, false, false, 0, 0};
        m_mutex.Acquire();
        const int64_t answered = m_answered.load(std::memory_order_relaxed);
        if (m_sentSeen - answered <= 0) m_sentSeen = m_sent.load(std::memory_order_acquire);
        if (m_sentSeen - answered <= 0 || m_received >= m_target) {
            booking.overflow = true;
        } else {
            m_answered.store(answered + 1, std::memory_order_release);
            ++m_received;
            // A waiting sender sends nothing, so its count is settled.
            if (m_waitFlag != 0 &&
                m_sent.load(std::memory_order_relaxed) - (answered + 1) <= drainTarget) {
                m_waitFlag = 0;
                booking.drained = true;
            }
            if (m_received == m_target) {
                booking.complete = true;
                booking.received = m_received;
                m_received = 0;
            }
        }
        booking.startTick = static_cast<uint32_t>(m_roundStartTick);
        m_mutex.Release();
        return booking;
    }

    // --- any thread, for tests and diagnostics ---
    Snapshot Read() {
        m_mutex.Acquire();
        const Snapshot snapshot{
            static_cast<int32_t>(m_sent.load(std::memory_order_acquire) -
                                 m_answered.load(std::memory_order_relaxed)),
            m_received, m_target, m_waitFlag};
        m_mutex.Release();
        return snapshot;
    }

private:
    static bool Full(int64_t inFlight, int32_t transferNum, int32_t drainTarget) {
        return inFlight > transferNum && inFlight > drainTarget;
    }

    // The sender's line: requests counted since the client began, less the
    // withdrawn ones, and the sender's last reading of m_answered.
    alignas(64) std::atomic<int64_t> m_sent{0};
    int64_t m_answeredSeen = 0;  // never above m_answered

    // The workers' line, under m_mutex (m_answered is also read without it).
    alignas(64) PLEXA2::CThreadMutex m_mutex;
    std::atomic<int64_t> m_answered{0};
    int64_t m_sentSeen = 0;  // never above m_sent
    int32_t m_received = 0;  // answers of the current round
    int32_t m_target = 0;    // answers that end the round
    int32_t m_roundStartTick = 0;
    uint8_t m_waitFlag = 0;
};
