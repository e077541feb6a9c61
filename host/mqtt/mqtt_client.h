// One MQTT 5 client connection, made with libmosquitto. Every connection of
// ours is driven by one thread of ours (mosquitto_loop), which also runs its
// callbacks; a connection made `threaded` may be published on from other
// threads as well, the driving thread writing what they queue.
#pragma once

#include <cstdint>
#include <string>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace plexa_mqtt {

// How to reach the broker. The URL (mqtt://user:password@host:1883,
// mqtts:// for TLS on 8883) may carry credentials; they go to the library
// only and every text shown is passed through RedactCredentials.
struct MqttOptions {
    std::string url;  // empty: the environment's PLEXA_MQTT_URL
    // A file whose first line is "user:password", for credentials kept off
    // the command line and out of the URL.
    std::string credentials_file;
    std::string topic = "plexa/requests";  // where the requests go (and serve reads)
    // 0: at most once; 1: at least once, each publish acknowledged by the
    // broker (requests, their subscription and the replies alike).
    int32_t qos = 0;
    // serve: the shared subscription's group ($share/<group>/<topic>), so
    // that the serves of one group share the requests; empty: every serve
    // answers every request.
    std::string group = "plexa-serve";
    bool tls = false;  // also set by an mqtts:// URL or a TLS file
    std::string tls_ca, tls_cert, tls_key;
    // How often the link is checked when nothing else goes over it: a dead
    // link is found after about 1.5 times this.
    int32_t keepalive_s = 5;
    int32_t max_reconnects = 60;  // -1: for ever
    int32_t reconnect_wait_ms = 500;
    int32_t connect_timeout_ms = 5000;  // to the broker's CONNACK, and to a SUBACK
};

inline constexpr char kMqttUrlEnvironment[] = "PLEXA_MQTT_URL";

// The URL to use: `url`, or the environment's when `url` is empty.
std::string EffectiveMqttUrl(const std::string& url);

// What a URL names; user and password percent-decoded.
struct MqttAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string user, password;
};

// Reads mqtt://[user[:password]@]host[:port][/] and mqtts://...; false with
// *error (never holding credentials).
bool ParseMqttUrl(const std::string& url, MqttAddress* out, std::string* error);

// What the owner hears of the connection; every call comes on the thread
// that drives it.
class MqttHandler {
public:
    virtual void OnMessage(const mosquitto_message* message, const mqtt5__property* properties) = 0;
    // A QoS 1 publish acknowledged: its message id and the broker's reason code.
    virtual void OnPublished(int /*mid*/, int /*reason*/) {}

protected:
    ~MqttHandler() = default;
};

class CMqttClient {
public:
    CMqttClient() = default;
    ~CMqttClient() { Close(); }
    CMqttClient(const CMqttClient&) = delete;
    CMqttClient& operator=(const CMqttClient&) = delete;

    // Connects as `clientId` (a clean start: no session is kept) and waits
    // for the broker's CONNACK, on the calling thread. false with *error.
    bool Open(const MqttOptions& options, const std::string& clientId, MqttHandler* handler, bool threaded,
              std::string* error);
    // Subscribes and waits for the SUBACK, driving the connection on the
    // calling thread; false with *error when the broker refuses.
    bool Subscribe(const std::string& topic, int qos, std::string* error);
    // One turn of the connection: waits up to `timeoutMs` for it, reads,
    // writes and keeps it alive. false: the link failed (or never was).
    bool Drive(int timeoutMs);
    // Connects again after a fault and waits for the CONNACK; false while
    // the broker cannot be reached or refuses.
    bool Reconnect(std::string* error);
    // Says goodbye to the broker (what is queued goes out first) and frees
    // the connection. Idempotent.
    void Close();

    mosquitto* Get() const { return m_client; }
    bool IsOpen() const { return m_client != nullptr; }

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mqtt5__property* props);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mqtt5__property* props);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property* props);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property* props);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    // Drives the connection until the CONNACK, then stops listening to the
    // library's log; false with *error.
    bool AwaitConnack(std::string* error);
    bool DriveUntilConnack(std::string* error);
    // Listens to the library's log, while a connection is made, for why a
    // TLS handshake failed.
    void HearTlsReasons(bool on);
    // The library's text for `rc`, with the TLS handshake's reason where there is one.
    std::string Reason(int rc) const;

    mosquitto* m_client = nullptr;
    MqttHandler* m_handler = nullptr;
    int m_timeoutMs = 5000;
    int m_connack = -1;  // the CONNACK's reason code; -1: none yet
    int m_subscribeMid = -1;
    int m_granted = -1;  // the SUBACK's granted QoS or reason code; -1: none yet
    std::string m_shownUrl;
    std::string m_tlsReason;  // the failed TLS handshake's, as the library logged it; empty: none heard
};

}  // namespace plexa_mqtt
