#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/bridge/link_figures.h"
#include "host/bridge/redact.h"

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
    // false: publishes gather in the library's buffer and its flusher thread,
    // woken by the first, writes them together (a full window in few
    // writes, a lone request still at once). true: every publish is written
    // on the publishing thread.
    bool send_asap = false;
    int32_t max_reconnects = 60;  // -1: for ever
    int32_t reconnect_wait_ms = 500;
    int32_t connect_timeout_ms = 2000;
    // How often the client asks the server whether the link is alive, and
    // how many answers may be missing before the link counts as lost and the
    // reconnects begin: a dead link is found within about interval x
    // (max_pings_out + 1).
    int32_t ping_interval_ms = 2000;
    int32_t max_pings_out = 2;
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
// threads, never after Close has returned. Any may be null. The owner's own
// Shut is not reported: `disconnected` and `lost` are the link's faults only.
struct ConnectionEvents {
    void (*disconnected)(void* closure) = nullptr;
    void (*reconnected)(void* closure) = nullptr;
    // The library gave up (the reconnects are used up): the connection is
    // closed for good and nothing goes through it any more.
    void (*lost)(void* closure) = nullptr;
    void* closure = nullptr;
};

using plexa_bridge::LinkFigures;
using plexa_bridge::RedactCredentials;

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
    // Whether a publish can be carried now. Kept by the connection's
    // events, so that a check per request takes no lock of the library's.
    bool Connected() const { return m_up.load(std::memory_order_acquire); }
    // Whether the library closed the connection for good (not our Shut).
    bool Lost() const { return m_lost.load(std::memory_order_acquire); }
    LinkFigures Link() const;

    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

private:
    static void OnDisconnected(__natsConnection*, void* closure);
    static void OnReconnected(__natsConnection*, void* closure);
    static void OnClosed(__natsConnection*, void* closure);
    static void OnConnected(__natsConnection*, void* closure);
    void EndOutage(int64_t nowNs);

    __natsConnection* m_connection = nullptr;
    ConnectionEvents m_events;
    mutable std::mutex m_mutex;
    std::condition_variable m_closedCv;
    bool m_closedSeen = false;
    std::atomic<bool> m_shut{false};
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_up{false};
    std::atomic<uint64_t> m_disconnects{0};
    std::atomic<uint64_t> m_reconnects{0};
    // Under m_mutex: the start of the outage still on (0: none) and the
    // outages that ended.
    int64_t m_outageStartNs = 0;
    int64_t m_outageNs = 0;
};

// Ends the client library's own threads (it keeps some after the last
// connection has gone). Only when this process holds no NATS object any
// more; a later connection starts the library again.
void CloseClientLibrary();
// While held, CloseClientLibrary leaves the library running: a connection of
// the process's own (an agent's to its conductor) outlives the bridge's.
void HoldClientLibrary(bool hold);

}  // namespace plexa_nats
