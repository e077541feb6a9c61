#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

struct __natsConnection;
struct __natsOptions;

namespace plexa_nats {

// How to reach the NATS server. The URL may carry credentials
// (nats://user:password@host:port); they go to the client library only and
// are never printed: every text shown is passed through RedactCredentials.
struct ConnectionOptions {
    std::string url;           // one URL or a comma-separated list
    std::string name;          // connection name shown by the server
    std::string tls_ca;        // file of trusted CA certificates (turns TLS on)
    std::string tls_cert;      // client certificate chain file (with tls_key)
    std::string tls_key;       // client private key file
    std::string tls_hostname;  // expected server host name
    std::string creds;         // user credentials file (JWT and seed)
    bool tls = false;          // TLS without a CA file of our own
    // Each publish goes out at once instead of waiting in the library's
    // buffer for more: a short round trip for one request in flight (the
    // synchronous test) at some cost in throughput for many.
    bool send_asap = true;
    int32_t max_reconnects = 60;  // -1: for ever
    int32_t reconnect_wait_ms = 500;
    int32_t connect_timeout_ms = 2000;
    // Keeps trying in the background when the server is not there at
    // start; the connection then refuses until it is.
    bool retry_on_failed_connect = false;
};

// The environment variable read when no URL is given, so that a URL with
// credentials need not appear on a command line.
inline constexpr char kUrlEnvironment[] = "PLEXA_NATS_URL";

// The URL to use: `url`, or the environment's when `url` is empty.
std::string EffectiveUrl(const std::string& url);

// Connection events the owner wants to hear of; called on the library's
// threads, never after Close has returned. Any may be null.
struct ConnectionEvents {
    void (*disconnected)(void* closure) = nullptr;
    void (*reconnected)(void* closure) = nullptr;
    void* closure = nullptr;
};

// A connection to the server. Open and Close on the owner's thread; Get
// from any thread between them.
class CConnection {
public:
    CConnection() = default;
    ~CConnection() { Close(); }

    // Connects. false with *error (without credentials) when that fails.
    // With retry_on_failed_connect a server that is not there yet still
    // gives a connection, which connects later.
    bool Open(const ConnectionOptions& options, const ConnectionEvents& events, std::string* error);
    // Closes the connection and waits for the library's last callback of
    // it; the connection object stays until Close. Subscriptions are to be
    // destroyed between the two: destroyed while the connection still
    // reads, the library's reader may still reach them. Idempotent.
    void Shut();
    // Shut, then frees the connection, so that the events' closure may go
    // away afterwards. Idempotent.
    void Close();
    __natsConnection* Get() const { return m_connection; }
    // Whether a publish can be carried now.
    bool Connected() const;

    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

private:
    static void OnDisconnected(__natsConnection*, void* closure);
    static void OnReconnected(__natsConnection*, void* closure);
    static void OnClosed(__natsConnection*, void* closure);

    __natsConnection* m_connection = nullptr;
    ConnectionEvents m_events;
    std::mutex m_mutex;
    std::condition_variable m_closedCv;
    bool m_closedSeen = false;
    bool m_shut = false;
};

// Ends the client library's own threads (it keeps some after the last
// connection has gone). Only when this process holds no NATS object any
// more; a later connection starts the library again.
void CloseClientLibrary();

}  // namespace plexa_nats
