#pragma once

#include <cstdint>
#include <string>

struct __natsConnection;
struct __natsOptions;

namespace plexa_nats {

// How to reach the NATS server. The URL may carry credentials
// (nats://user:password@host:port); they go to the client library only and
// are never printed: every text shown is passed through RedactCredentials.
struct ConnectionOptions {
    std::string url;             // one URL or a comma-separated list
    std::string name;            // connection name shown by the server
    std::string tls_ca;          // file of trusted CA certificates (turns TLS on)
    std::string tls_cert;        // client certificate chain file (with tls_key)
    std::string tls_key;         // client private key file
    std::string tls_hostname;    // expected server host name
    std::string creds;           // user credentials file (JWT and seed)
    bool tls = false;            // TLS without a CA file of our own
    int32_t max_reconnects = 60;     // -1: for ever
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
// threads. Any may be null. The object must outlive the connection.
struct ConnectionEvents {
    void (*disconnected)(void* closure) = nullptr;
    void (*reconnected)(void* closure) = nullptr;
    void (*closed)(void* closure) = nullptr;
    void* closure = nullptr;
};

// Connects. On success *out holds the connection (the caller destroys it
// with natsConnection_Destroy) and the result is true; otherwise *error
// says why, without credentials. With retry_on_failed_connect a server that
// is not there yet still gives a connection, which connects later.
bool Connect(const ConnectionOptions& options, const ConnectionEvents& events, __natsConnection** out,
             std::string* error);

// Whether the connection can carry a publish now.
bool IsConnected(__natsConnection* connection);

}  // namespace plexa_nats
