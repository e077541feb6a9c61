#include "host/mqtt/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "host/bridge/credentials_file.h"
#include "host/bridge/redact.h"

namespace plexa_mqtt {

namespace {

// The library's set-up is not thread safe: once, before any connection.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes of a URL's user information; false for a broken escape.
bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

}  // namespace

std::string EffectiveMqttUrl(const std::string& url) {
    if (!url.empty()) return url;
    const char* env = std::getenv(kMqttUrlEnvironment);
    return env != nullptr ? std::string(env) : std::string();
}

bool ParseMqttUrl(const std::string& url, MqttAddress* out, std::string* error) {
    const std::string shown = plexa_bridge::RedactCredentials(url);
    auto fail = [&](const std::string& why) {
        *error = "cannot read the MQTT URL " + shown + ": " + why;
        return false;
    };
    MqttAddress a;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        a.tls = true;
        a.port = 8883;
    } else {
        return fail("expected mqtt:// or mqtts://");
    }
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        if (slash + 1 != rest.size()) return fail("a path is not used");
        rest.erase(slash);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const size_t colon = userinfo.find(':');
        const std::string user = userinfo.substr(0, colon);
        const std::string password = colon == std::string::npos ? std::string() : userinfo.substr(colon + 1);
        if (!PercentDecode(user, &a.user) || !PercentDecode(password, &a.password))
            return fail("a broken %-escape in the user information");
    }
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return fail("an IPv6 address without ']'");
        a.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return fail("text after the host");
            port = rest.substr(close + 2);
        }
    } else {
        const size_t colon = rest.rfind(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    if (a.host.empty()) return fail("no host");
    if (!port.empty()) {
        char* end = nullptr;
        const long value = std::strtol(port.c_str(), &end, 10);
        if (*end != '\0' || value < 1 || value > 65535) return fail("the port must lie between 1 and 65535");
        a.port = static_cast<int>(value);
    } else if (rest.back() == ':') {
        return fail("no port after ':'");
    }
    *out = std::move(a);
    return true;
}

bool CMqttClient::Open(const MqttOptions& o, const std::string& clientId, MqttHandler* handler, bool threaded,
                       std::string* error) {
    Close();
    InitLibrary();
    const std::string url = EffectiveMqttUrl(o.url);
    if (url.empty()) {
        *error = "no MQTT URL given (option or " + std::string(kMqttUrlEnvironment) + ")";
        return false;
    }
    m_shownUrl = plexa_bridge::RedactCredentials(url);
    MqttAddress address;
    if (!ParseMqttUrl(url, &address, error)) return false;
    if (!o.credentials_file.empty() &&
        !plexa_bridge::ReadCredentialsFile(o.credentials_file, &address.user, &address.password, error))
        return false;
    m_handler = handler;
    m_timeoutMs = o.connect_timeout_ms;
    m_client = mosquitto_new(clientId.c_str(), true, this);
    if (m_client == nullptr) {
        *error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A full window of QoS 1 messages may be in flight either way.
    mosquitto_int_option(m_client, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
    mosquitto_int_option(m_client, MOSQ_OPT_SEND_MAXIMUM, 65535);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    if (threaded) mosquitto_threaded_set(m_client, true);
    mosquitto_connect_v5_callback_set(m_client, &CMqttClient::OnConnect);
    mosquitto_subscribe_v5_callback_set(m_client, &CMqttClient::OnSubscribe);
    mosquitto_message_v5_callback_set(m_client, &CMqttClient::OnMessage);
    mosquitto_publish_v5_callback_set(m_client, &CMqttClient::OnPublish);
    auto fail = [&](const std::string& why) {
        *error = why;
        Close();
        return false;
    };
    if (!address.user.empty() &&
        mosquitto_username_pw_set(m_client, address.user.c_str(),
                                  address.password.empty() ? nullptr : address.password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        return fail("cannot set the MQTT credentials");
    const bool tls = o.tls || address.tls || !o.tls_ca.empty() || !o.tls_cert.empty() || !o.tls_key.empty();
    if (tls) {
        if (o.tls_cert.empty() != o.tls_key.empty())
            return fail("TLS client certificate and key must be given together");
        int rc = MOSQ_ERR_SUCCESS;
        if (o.tls_ca.empty()) {
            // The system's trusted certificates. The library takes a client
            // certificate only beside a CA file or folder: OpenSSL's own
            // folder, which the system's certificates include anyway.
            rc = mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (rc == MOSQ_ERR_SUCCESS && !o.tls_cert.empty())
                rc = mosquitto_tls_set(m_client, nullptr, X509_get_default_cert_dir(), o.tls_cert.c_str(),
                                       o.tls_key.c_str(), nullptr);
        } else {
            rc = mosquitto_tls_set(m_client, o.tls_ca.c_str(), nullptr,
                                   o.tls_cert.empty() ? nullptr : o.tls_cert.c_str(),
                                   o.tls_key.empty() ? nullptr : o.tls_key.c_str(), nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(std::string("TLS files cannot be used: ") + mosquitto_strerror(rc));
    }
    m_connack = -1;
    HearTlsReasons(true);
    const int rc =
        mosquitto_connect_bind_async(m_client, address.host.c_str(), address.port, o.keepalive_s, nullptr);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING)
        return fail("cannot connect to " + m_shownUrl + ": " + Reason(rc));
    std::string why;
    if (!AwaitConnack(&why)) return fail("cannot connect to " + m_shownUrl + ": " + why);
    return true;
}

bool CMqttClient::AwaitConnack(std::string* error) {
    const bool connected = DriveUntilConnack(error);
    HearTlsReasons(false);
    return connected;
}

bool CMqttClient::DriveUntilConnack(std::string* error) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (m_connack < 0) {
        if (std::chrono::steady_clock::now() >= end) {
            *error = "no answer from the broker within " + std::to_string(m_timeoutMs) + " ms";
            return false;
        }
        const int rc = mosquitto_loop(m_client, 50, 1);
        if (rc != MOSQ_ERR_SUCCESS && m_connack < 0) {
            *error = Reason(rc);
            return false;
        }
    }
    if (m_connack != 0) {
        *error = std::string("the broker refused: ") + mosquitto_reason_string(m_connack);
        return false;
    }
    return true;
}

bool CMqttClient::Subscribe(const std::string& topic, int qos, std::string* error) {
    m_granted = -1;
    int mid = 0;
    int rc = mosquitto_subscribe_v5(m_client, &mid, topic.c_str(), qos, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = "cannot subscribe to " + topic + ": " + mosquitto_strerror(rc);
        return false;
    }
    m_subscribeMid = mid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (m_granted < 0) {
        if (std::chrono::steady_clock::now() >= end) {
            *error = "no SUBACK for " + topic + " within " + std::to_string(m_timeoutMs) + " ms";
            return false;
        }
        rc = mosquitto_loop(m_client, 50, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "cannot subscribe to " + topic + ": the connection failed";
            return false;
        }
    }
    if (m_granted > 2) {
        *error =
            "the broker refused the subscription to " + topic + ": " + mosquitto_reason_string(m_granted);
        return false;
    }
    return true;
}

bool CMqttClient::Drive(int timeoutMs) {
    return m_client != nullptr && mosquitto_loop(m_client, timeoutMs, 1) == MOSQ_ERR_SUCCESS;
}

bool CMqttClient::Reconnect(std::string* error) {
    if (m_client == nullptr) return false;
    m_connack = -1;
    HearTlsReasons(true);
    const int rc = mosquitto_reconnect_async(m_client);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING) {
        *error = Reason(rc);
        HearTlsReasons(false);
        return false;
    }
    return AwaitConnack(error);
}

void CMqttClient::Close() {
    if (m_client == nullptr) return;
    if (mosquitto_disconnect_v5(m_client, MQTT_RC_NORMAL_DISCONNECTION, nullptr) == MOSQ_ERR_SUCCESS) {
        // The DISCONNECT (and whatever is queued before it) goes out; the
        // broker then closes its end.
        for (int i = 0; i < 20 && mosquitto_loop(m_client, 10, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
    mosquitto_destroy(m_client);
    m_client = nullptr;
}

void CMqttClient::HearTlsReasons(bool on) {
    m_tlsReason.clear();
    // The library formats every line it logs for a callback, a publish's
    // too: there is one only while a connection is being made.
    mosquitto_log_callback_set(m_client, on ? &CMqttClient::OnLog : nullptr);
}

std::string CMqttClient::Reason(int rc) const {
    std::string reason = mosquitto_strerror(rc);
    if (m_tlsReason.empty()) return reason;
    if (reason.back() == '.') reason.pop_back();
    return reason + " (" + m_tlsReason + ")";
}

void CMqttClient::OnLog(mosquitto* client, void* self, int level, const char* text) {
    auto* c = static_cast<CMqttClient*>(self);
    if (level != MOSQ_LOG_ERR || text == nullptr || !c->m_tlsReason.empty()) return;
    std::string line = text;
    if (line.rfind("Error: ", 0) == 0) {
        // The library's own, e.g. a host name the certificate does not hold.
        line.erase(0, 7);
    } else if (line.rfind("OpenSSL Error", 0) == 0) {
        // OpenSSL's verdict on the broker's certificate, else its last word.
        const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(client));
        const long verdict = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
        line = verdict != X509_V_OK
                   ? std::string("the broker's certificate: ") + X509_verify_cert_error_string(verdict)
                   : line.substr(line.rfind(':') + 1);
    } else {
        return;
    }
    if (!line.empty() && line.back() == '.') line.pop_back();
    c->m_tlsReason = line;
}

void CMqttClient::OnConnect(mosquitto*, void* self, int rc, int, const mqtt5__property*) {
    static_cast<CMqttClient*>(self)->m_connack = rc;
}

void CMqttClient::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                              const mqtt5__property*) {
    auto* client = static_cast<CMqttClient*>(self);
    if (mid == client->m_subscribeMid) client->m_granted = count > 0 ? granted[0] : 0x80;
}

void CMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                            const mqtt5__property* props) {
    auto* client = static_cast<CMqttClient*>(self);
    if (client->m_handler != nullptr) client->m_handler->OnMessage(message, props);
}

void CMqttClient::OnPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
    auto* client = static_cast<CMqttClient*>(self);
    if (client->m_handler != nullptr) client->m_handler->OnPublished(mid, reason);
}

}  // namespace plexa_mqtt
