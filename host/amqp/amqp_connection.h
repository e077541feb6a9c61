// One connection to an AMQP 0.9.1 broker (RabbitMQ), made with librabbitmq,
// whose connections are used by one thread at a time: each thread of ours
// that reads or writes has a connection of its own, or holds a lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct amqp_connection_state_t_;

namespace plexa_amqp {

// How to reach the broker. The URL (amqp://user:password@host:port/vhost,
// amqps:// for TLS) may carry credentials; they go to the library only and
// every text shown is passed through RedactCredentials.
struct AmqpOptions {
    std::string url;  // empty: the environment's PLEXA_AMQP_URL
    // A file whose first line is "user:password", for credentials kept off
    // the command line and out of the URL.
    std::string credentials_file;
    std::string queue = "plexa.requests";  // where the requests go (and serve reads)
    // Published to this exchange with `queue` as the routing key; empty:
    // the default exchange, straight to the queue.
    std::string exchange;
    bool tls = false;  // also set by an amqps:// URL
    std::string tls_ca, tls_cert, tls_key;
    bool tls_verify_hostname = true;
    // Publisher confirms: the broker acknowledges every request, and one it
    // would not take (a full queue with x-overflow reject-publish) comes back
    // to the client as refused instead of timing out.
    bool confirm = false;
    // serve: requests handed out and not yet acknowledged, at most; 0: no
    // acknowledgements (a request in transit is lost with the serve).
    int32_t prefetch = 500;
    // Heartbeats every this many seconds both ways, so that a link that died
    // without a word is found after about twice this; 0: none.
    int32_t heartbeat_s = 10;
    int32_t max_reconnects = 60;  // -1: for ever
    int32_t reconnect_wait_ms = 500;
    int32_t connect_timeout_ms = 2000;
};

inline constexpr char kAmqpUrlEnvironment[] = "PLEXA_AMQP_URL";

class CAmqpConnection {
public:
    CAmqpConnection() = default;
    ~CAmqpConnection() { Close(); }
    CAmqpConnection(const CAmqpConnection&) = delete;
    CAmqpConnection& operator=(const CAmqpConnection&) = delete;

    // Connects, logs in and opens channel 1. false with *error (never
    // holding credentials).
    bool Open(const AmqpOptions& options, std::string* error);
    // Closes and frees the connection. Idempotent.
    void Close();
    amqp_connection_state_t_* Get() const { return m_state; }
    void Swap(CAmqpConnection& other) { std::swap(m_state, other.m_state); }
    bool IsOpen() const { return m_state != nullptr; }

    // The queue as it is, or declared plain when there is none; false with *error.
    bool EnsureQueue(const std::string& queue, std::string* error);
    // A server-named, exclusive queue for replies, consumed without
    // acknowledgements; its name in *name.
    bool OpenReplyQueue(std::string* name, std::string* error);
    // Consumes `queue` on channel 1 with at most `prefetch` unacknowledged
    // (0: no acknowledgements).
    bool Consume(const std::string& queue, int32_t prefetch, std::string* error);
    bool SelectConfirms(std::string* error);

private:
    amqp_connection_state_t_* m_state = nullptr;
};

// The URL to use: `url`, or the environment's when `url` is empty.
std::string EffectiveAmqpUrl(const std::string& url);

}  // namespace plexa_amqp
