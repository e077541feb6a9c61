#include "host/nats/nats_connection.h"

#include <nats/nats.h>

#include <cstdlib>

#include "host/nats/redact.h"

namespace plexa_nats {

namespace {

std::string StatusText(natsStatus status) {
    std::string text = natsStatus_GetText(status);
    const char* detail = nats_GetLastError(nullptr);
    if (detail != nullptr && *detail != '\0') {
        text += ": ";
        text += detail;
    }
    return RedactCredentials(text);
}

void OnDisconnected(natsConnection*, void* closure) {
    auto* events = static_cast<const ConnectionEvents*>(closure);
    if (events->disconnected) events->disconnected(events->closure);
}
void OnReconnected(natsConnection*, void* closure) {
    auto* events = static_cast<const ConnectionEvents*>(closure);
    if (events->reconnected) events->reconnected(events->closure);
}
void OnClosed(natsConnection*, void* closure) {
    auto* events = static_cast<const ConnectionEvents*>(closure);
    if (events->closed) events->closed(events->closure);
}

// Applies every option; the first failure names the option it came from.
bool ApplyOptions(const ConnectionOptions& o, const ConnectionEvents& events, natsOptions* opts,
                  std::string* error) {
    auto check = [error](natsStatus s, const char* what) {
        if (s == NATS_OK) return true;
        *error = std::string(what) + ": " + StatusText(s);
        return false;
    };
    std::string url = EffectiveUrl(o.url);
    if (url.empty()) {
        *error = "no NATS URL given (option or " + std::string(kUrlEnvironment) + ")";
        return false;
    }
    if (!check(natsOptions_SetURL(opts, url.c_str()), "NATS URL")) return false;
    if (!o.name.empty() && !check(natsOptions_SetName(opts, o.name.c_str()), "connection name")) return false;
    if (!check(natsOptions_SetTimeout(opts, o.connect_timeout_ms), "connect time-out")) return false;
    if (!check(natsOptions_SetAllowReconnect(opts, o.max_reconnects != 0), "reconnect")) return false;
    if (!check(natsOptions_SetMaxReconnect(opts, o.max_reconnects), "max reconnects")) return false;
    if (!check(natsOptions_SetReconnectWait(opts, o.reconnect_wait_ms), "reconnect wait")) return false;
    if (o.tls || !o.tls_ca.empty() || !o.tls_cert.empty()) {
        if (!check(natsOptions_SetSecure(opts, true), "TLS")) return false;
    }
    if (!o.tls_ca.empty() &&
        !check(natsOptions_LoadCATrustedCertificates(opts, o.tls_ca.c_str()), "TLS CA file")) {
        return false;
    }
    if (o.tls_cert.empty() != o.tls_key.empty()) {
        *error = "TLS client certificate and key must be given together";
        return false;
    }
    if (!o.tls_cert.empty() &&
        !check(natsOptions_LoadCertificatesChain(opts, o.tls_cert.c_str(), o.tls_key.c_str()),
               "TLS certificate or key file")) {
        return false;
    }
    if (!o.tls_hostname.empty() &&
        !check(natsOptions_SetExpectedHostname(opts, o.tls_hostname.c_str()), "TLS host name")) {
        return false;
    }
    if (!o.creds.empty() &&
        !check(natsOptions_SetUserCredentialsFromFiles(opts, o.creds.c_str(), nullptr), "credentials file")) {
        return false;
    }
    void* closure = const_cast<ConnectionEvents*>(&events);
    if (!check(natsOptions_SetDisconnectedCB(opts, OnDisconnected, closure), "disconnect handler") ||
        !check(natsOptions_SetReconnectedCB(opts, OnReconnected, closure), "reconnect handler") ||
        !check(natsOptions_SetClosedCB(opts, OnClosed, closure), "close handler")) {
        return false;
    }
    if (o.retry_on_failed_connect &&
        !check(natsOptions_SetRetryOnFailedConnect(opts, true, nullptr, nullptr), "connect retry")) {
        return false;
    }
    return true;
}

}  // namespace

std::string EffectiveUrl(const std::string& url) {
    if (!url.empty()) return url;
    const char* env = std::getenv(kUrlEnvironment);
    return env != nullptr ? std::string(env) : std::string();
}

bool Connect(const ConnectionOptions& options, const ConnectionEvents& events, natsConnection** out,
             std::string* error) {
    *out = nullptr;
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    if (s != NATS_OK) {
        *error = "NATS options: " + StatusText(s);
        return false;
    }
    bool ok = ApplyOptions(options, events, opts, error);
    if (ok) {
        s = natsConnection_Connect(out, opts);
        // A retrying connect that has not reached the server yet still
        // gives a usable connection.
        if (s == NATS_NOT_YET_CONNECTED && *out != nullptr) s = NATS_OK;
        if (s != NATS_OK) {
            *error = "cannot connect to " + RedactCredentials(EffectiveUrl(options.url)) + ": " + StatusText(s);
            *out = nullptr;
            ok = false;
        }
    }
    natsOptions_Destroy(opts);
    return ok;
}

bool IsConnected(natsConnection* connection) {
    return connection != nullptr && natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTED;
}

}  // namespace plexa_nats
