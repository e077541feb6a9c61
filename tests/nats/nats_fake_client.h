// A stand-in for the load-test client and the helpers that drive the bridge
// as the client does, shared by the NATS tests. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/esb/message_factory.h"
#include "host/nats/nats_bridge.h"
#include "host/nats/serve.h"
#include "interfaces/iesb_message.h"
#include "interfaces/message_layout.h"
#include "nats_server_fixture.h"
#include "tests/support/stub_service.h"

namespace nats_test {

using plexa_nats::BridgeOptions;
using plexa_nats::CNatsBridge;
using plexa_nats::ServeOptions;

// Request passes this to Reset with 0 as the first argument, while Registration passes 2 and 2.
inline constexpr int32_t kFunction = 1001;

// Stands in for the load-test client: counts every answer by sender index
// and sequence number, so a missing or doubled answer shows.
class FakeClient : public test_support::StubService {
public:
    FakeClient() : StubService("client") {}

    // Orders by sender first and then by sequence, so (0, 5) comes before (1, 0). std::map needs
    // such a strict order to keep keys distinct.
    struct Key {
        int32_t sender, sequence;
        bool operator<(const Key& o) const {
            return sender != o.sender ? sender < o.sender : sequence < o.sequence;
        }
    };

    // Takes over the message: it is released here on both paths, after its last field is read, and
    // 0 tells the caller it was accepted. The lock is needed because answers arrive while sender
    // threads poll Total.
    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A wrong sender is only counted, so the test thread can check it later through
        // WrongSender.
        if (sender != m_expectedSender) ++m_wrongSender;
        // Registration answers stay out of m_answers and Total. One whose field 5 is not 2 raises
        // no counter, so a test waiting for RegistrationAnswers would time out.
        if (message->Field(3)->IntAt(0) == 3) {
            if (message->Field(5)->IntAt(0) == 2) ++m_registrationAnswers;
        } else {
            // These are the fields Request fills, so an answer has to carry them back to be
            // matched with its request.
            Key key{message->Field(12)->IntAt(0), message->Field(11)->IntAt(0)};
            ++m_answers[key];
            // A time-out answer also counts in m_answers, so a request that is timed out and then
            // answered for real shows up as 2.
            if (message->Field(plexa_layout::kTagTimedOut)->IntAt(0) == 1)
                ++m_timedOut;
            else
                ++m_real;
        }
        message->Release();
        return 0;
    }

    // Takes no lock, so it must be called before any answer can arrive; MakeBridge does so before
    // it returns the bridge.
    void ExpectSender(IMessageService* s) { m_expectedSender = s; }
    // Both counters are read under one lock, so the sum is consistent. Doubled answers are
    // included, so reaching the expected total does not prove that every request was answered.
    uint64_t Total() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_real + m_timedOut;
    }
    uint64_t Real() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_real;
    }
    uint64_t TimedOut() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timedOut;
    }
    uint64_t RegistrationAnswers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registrationAnswers;
    }
    uint64_t WrongSender() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wrongSender;
    }
    // Every request of `senders` x `perSender` answered exactly once.
    void ExpectEachAnsweredOnce(int senders, int perSender) {
        // The size and the bounds together prove that nothing is missing: 1200 different keys, all
        // within 3 senders and 400 sequences, must be all the pairs there are.
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(m_answers.size(), static_cast<size_t>(senders * perSender));
        for (const auto& entry : m_answers) {
            EXPECT_EQ(entry.second, 1)
                << "sender " << entry.first.sender << " request " << entry.first.sequence;
            EXPECT_GE(entry.first.sender, 0);
            EXPECT_LT(entry.first.sender, senders);
            EXPECT_GE(entry.first.sequence, 0);
            EXPECT_LT(entry.first.sequence, perSender);
        }
    }

private:
    std::mutex m_mutex;
    IMessageService* m_expectedSender = nullptr;
    std::map<Key, int> m_answers;
    uint64_t m_real = 0, m_timedOut = 0, m_registrationAnswers = 0, m_wrongSender = 0;
};

// The caller gets the new message and hands it on with Deliver. Sender and sequence identify the
// request and must be unique within a test, or FakeClient reports a doubled answer.
inline IEsbMessage* Request(plexa_host::CMessageFactory& factory, int32_t sender, int32_t sequence) {
    IEsbMessage* m = factory.NewMessage();
    m->Reset(0, kFunction);
    m->Field(11)->PutInt(sequence, 0);
    m->Field(100)->PutText("client", 2);
    m->Field(100)->PutText("svr#7", 1);
    m->Field(12)->PutInt(sender, 0);
    static const char body[64] = {1};
    m->Field(8)->PutBytes(body, sizeof body);
    return m;
}

// Fields 11 and 12 are left unset, as the answer is recognised by field 3 and not by sender and
// sequence.
inline IEsbMessage* Registration(plexa_host::CMessageFactory& factory) {
    IEsbMessage* m = factory.NewMessage();
    m->Reset(2, 2);
    m->Field(100)->PutText("svr#7", 1);
    m->Field(100)->PutText("client", 2);
    return m;
}

// Senders that keep at most `window` requests of theirs outstanding, as the
// asynchronous test does; every request must be taken by the bridge.
inline void SendWindowed(plexa_host::CMessageFactory& factory, CNatsBridge& bridge, FakeClient& client,
                         int senders, int perSender, int window,
                         const std::function<void(int sent)>& afterEach = {}) {
    // Shared by all senders, so the limit applies to their total: 3 senders with a window of 40
    // may have 120 requests open, however these are spread among them.
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i) {
                // An answer can arrive before its request is counted in sent, making the
                // difference negative for a moment. The cast keeps the arithmetic signed;
                // unsigned, -1 would look like a huge backlog. A failed ASSERT ends only this
                // sender's thread.
                ASSERT_TRUE(nats_test::WaitUntil(
                    [&] { return sent.load() - static_cast<int>(client.Total()) < window * senders; },
                    60000));
                IEsbMessage* m = Request(factory, s, i);
                // The message is not touched after this call, because the bridge has taken it.
                ASSERT_EQ(bridge.Deliver(m, &client), 0);
                // Each number from 1 to the total is handed out once, but afterEach runs on the
                // sender threads, so calls may overlap and come out of order.
                int n = ++sent;
                if (afterEach) afterEach(n);
            }
        });
    }
    // Returning means that everything was sent, not that it was answered, so callers still wait
    // for Total.
    for (auto& t : threads) t.join();
}

inline ServeOptions ServeOn(const std::string& url, const std::string& subject) {
    ServeOptions o;
    o.connection.url = url;
    // -1 means reconnecting without limit, and the short wait below brings the connection back
    // soon after a server restart.
    o.connection.max_reconnects = -1;
    o.connection.reconnect_wait_ms = 50;
    o.subject = subject;
    // A BlackHole must be given this same queue name to compete with such a serve for requests.
    o.queue = "plexa-test";
    return o;
}

inline BridgeOptions BridgeOn(const std::string& url, const std::string& subject, int timeoutMs) {
    BridgeOptions o;
    o.connection.url = url;
    o.connection.max_reconnects = -1;
    o.connection.reconnect_wait_ms = 50;
    o.subject = subject;
    o.timeout_ms = timeoutMs;
    return o;
}

// The bridge is reference counted, so the pointer gives up its reference with Release instead of
// deleting the object.
struct BridgeDeleter {
    void operator()(CNatsBridge* b) const {
        if (b) b->Release();
    }
};
using BridgePtr = std::unique_ptr<CNatsBridge, BridgeDeleter>;

// A failed Create is reported here and gives an empty pointer, so callers must test it before use.
// The tests declare factory and client before the bridge, so that both are destroyed after it.
inline BridgePtr MakeBridge(const BridgeOptions& o, plexa_host::CMessageFactory& factory,
                            FakeClient& client) {
    std::string error;
    BridgePtr bridge(CNatsBridge::Create(o, &factory, &error));
    EXPECT_TRUE(bridge) << error;
    if (bridge) {
        // The client is set as the receiver of answers before the caller can deliver a request.
        bridge->SetPrevious(&client);
        client.ExpectSender(bridge.get());
    }
    return bridge;
}

// A member of the serve queue group that takes requests and never answers,
// as a serve that died with requests in hand.
class BlackHole {
public:
    // Failures leave the pointers null instead of throwing, so a test has to ask Ok before relying
    // on it.
    BlackHole(const std::string& url, const std::string& subject, const std::string& queue) {
        natsConnection_ConnectTo(&m_connection, url.c_str());
        if (m_connection)
            natsConnection_QueueSubscribe(&m_subscription, m_connection, subject.c_str(), queue.c_str(),
                                          &OnMessage, this);
        // Flush waits for the server's reply, so the subscription is known there before the
        // constructor returns and requests sent afterwards can reach it.
        if (m_connection) natsConnection_Flush(m_connection);
    }
    ~BlackHole() {
        // The subscription is removed before the connection it belongs to, and either may be null
        // if the constructor failed part way.
        if (m_subscription) {
            natsSubscription_Unsubscribe(m_subscription);
            natsSubscription_Destroy(m_subscription);
        }
        if (m_connection) {
            natsConnection_Close(m_connection);
            natsConnection_Destroy(m_connection);
        }
    }
    bool Ok() const { return m_subscription != nullptr; }
    int Swallowed() const { return m_swallowed.load(); }

private:
    static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        // Nothing is published to the reply subject, so the requester can only time out.
        ++static_cast<BlackHole*>(closure)->m_swallowed;
        // The callback owns the message and has to destroy it, or each swallowed request would
        // leak.
        natsMsg_Destroy(msg);
    }
    natsConnection* m_connection = nullptr;
    natsSubscription* m_subscription = nullptr;
    // Atomic because the library's thread counts while the test thread reads.
    std::atomic<int> m_swallowed{0};
};

}  // namespace nats_test
