#include "host/nats/nats_connection.h"

#include <nats/nats.h>

#include <chrono>
#include <cstdlib>

#include "host/bridge/redact.h"

namespace plexa_nats {

namespace {

// Steady clock, so a change of the wall clock cannot distort an outage's length.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The library keeps its last error per thread, so call this on the thread of the failing call,
// before another library call. The detail may quote a URL, hence the redaction of the whole text.
std::string StatusText(natsStatus status) {
    std::string text = natsStatus_GetText(status);
    const char* detail = nats_GetLastError(nullptr);
    if (detail != nullptr && *detail != '\0') {
        text += ": ";
        text += detail;
    }
    return RedactCredentials(text);
}

// Applies every option; the first failure names the option it came from.
bool ApplyOptions(const ConnectionOptions& o, natsOptions* opts, std::string* error) {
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
    // max_reconnects of 0 turns reconnecting off altogether; any other value is passed on as the
    // limit below.
    if (!check(natsOptions_SetAllowReconnect(opts, o.max_reconnects != 0), "reconnect")) return false;
    if (!check(natsOptions_SetMaxReconnect(opts, o.max_reconnects), "max reconnects")) return false;
    if (!check(natsOptions_SetReconnectWait(opts, o.reconnect_wait_ms), "reconnect wait")) return false;
    if (!check(natsOptions_SetPingInterval(opts, o.ping_interval_ms), "ping interval")) return false;
    if (!check(natsOptions_SetMaxPingsOut(opts, o.max_pings_out), "max pings out")) return false;
    // A CA file or client certificate turns TLS on even when the tls flag is not set.
    if (o.tls || !o.tls_ca.empty() || !o.tls_cert.empty()) {
        if (!check(natsOptions_SetSecure(opts, true), "TLS")) return false;
    }
    if (!o.tls_ca.empty() &&
        !check(natsOptions_LoadCATrustedCertificates(opts, o.tls_ca.c_str()), "TLS CA file")) {
        return false;
    }
    // Catches either half given without the other, including a lone key, which the TLS test above
    // does not look at.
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
    if (!check(natsOptions_SetSendAsap(opts, o.send_asap), "send at once")) return false;
    return true;
}

}  // namespace

// A URL given explicitly wins over the environment variable; with neither the result is empty,
// which ApplyOptions reports as an error.
std::string EffectiveUrl(const std::string& url) {
    if (!url.empty()) return url;
    const char* env = std::getenv(kUrlEnvironment);
    return env != nullptr ? std::string(env) : std::string();
}

bool CConnection::Open(const ConnectionOptions& options, const ConnectionEvents& events, std::string* error) {
    Close();
    m_events = events;
    m_closedSeen = false;
    m_shut = false;
    m_lost = false;
    m_up = false;
    m_disconnects = 0;
    m_reconnects = 0;
    m_outageStartNs = 0;
    m_outageNs = 0;
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    if (s != NATS_OK) {
        *error = "NATS options: " + StatusText(s);
        return false;
    }
    bool ok = ApplyOptions(options, opts, error);
    if (ok && (natsOptions_SetDisconnectedCB(opts, &CConnection::OnDisconnected, this) != NATS_OK ||
               natsOptions_SetReconnectedCB(opts, &CConnection::OnReconnected, this) != NATS_OK ||
               natsOptions_SetClosedCB(opts, &CConnection::OnClosed, this) != NATS_OK ||
               (options.retry_on_failed_connect &&
                natsOptions_SetRetryOnFailedConnect(opts, true, &CConnection::OnConnected, this) != NATS_OK))) {
        *error = "NATS connection handlers could not be set";
        ok = false;
    }
    if (ok) {
        s = natsConnection_Connect(&m_connection, opts);
        // A retrying connect that has not reached the server yet still
        // gives a usable connection.
        if (s == NATS_NOT_YET_CONNECTED && m_connection != nullptr) s = NATS_OK;
        // A connect that succeeded at once is marked up here; one still retrying stays down until
        // OnConnected runs.
        if (s == NATS_OK && natsConnection_Status(m_connection) == NATS_CONN_STATUS_CONNECTED)
            m_up.store(true, std::memory_order_release);
        if (s != NATS_OK) {
            *error =
                "cannot connect to " + RedactCredentials(EffectiveUrl(options.url)) + ": " + StatusText(s);
            m_connection = nullptr;
            ok = false;
        }
    }
    // The connection works on its own copy of the options, so they are freed on success and
    // failure alike.
    natsOptions_Destroy(opts);
    return ok;
}

void CConnection::Shut() {
    if (m_connection == nullptr || m_shut) return;
    // Set before the close, because the handlers read it to tell our own close from a lost link.
    m_shut = true;
    natsConnection_Close(m_connection);
    // The closed handler is the library's last call for this connection; a
    // generous bound keeps a library fault from hanging us.
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a closed handler that ran before this wait, as after a lost
    // connection: the wait then ends at once.
    m_closedCv.wait_for(lock, std::chrono::seconds(10), [this] { return m_closedSeen; });
}

void CConnection::Close() {
    if (m_connection == nullptr) return;
    Shut();
    natsConnection_Destroy(m_connection);
    m_connection = nullptr;
}

namespace {
std::atomic<bool> g_libraryHeld{false};
}  // namespace

// Does nothing while the library is held; otherwise waits up to 5 s for the library to shut down.
void CloseClientLibrary() {
    if (!g_libraryHeld.load(std::memory_order_acquire)) nats_CloseAndWait(5000);
}

void HoldClientLibrary(bool hold) { g_libraryHeld.store(hold, std::memory_order_release); }


LinkFigures CConnection::Link() const {
    LinkFigures f;
    f.disconnects = m_disconnects.load(std::memory_order_relaxed);
    f.reconnects = m_reconnects.load(std::memory_order_relaxed);
    f.lost = Lost();
    std::lock_guard<std::mutex> lock(m_mutex);
    // An outage still running counts up to now: 2 s of ended outages plus one begun 0.5 s ago
    // gives 2.5 s.
    f.disconnected_ns = m_outageNs + (m_outageStartNs != 0 ? NowNs() - m_outageStartNs : 0);
    return f;
}

// Under m_mutex.
void CConnection::EndOutage(int64_t nowNs) {
    // A start of 0 means no outage is open, so a second call adds nothing: begun at 1000 and ended
    // at 4000 adds 3000 once.
    if (m_outageStartNs == 0) return;
    m_outageNs += nowNs - m_outageStartNs;
    m_outageStartNs = 0;
}

void CConnection::OnDisconnected(natsConnection*, void* closure) {
    auto* self = static_cast<CConnection*>(closure);
    // Our own close also passes through here: it is no fault of the link.
    self->m_up.store(false, std::memory_order_release);
    if (self->m_shut.load(std::memory_order_acquire)) return;
    self->m_disconnects.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // A repeated disconnect keeps the earlier start, so the outage is measured from its
        // beginning.
        if (self->m_outageStartNs == 0) self->m_outageStartNs = NowNs();
    }
    // Called with m_mutex released, so the receiver may call Link, which takes it.
    if (self->m_events.disconnected) self->m_events.disconnected(self->m_events.closure);
}

void CConnection::OnReconnected(natsConnection*, void* closure) {
    auto* self = static_cast<CConnection*>(closure);
    self->m_reconnects.fetch_add(1, std::memory_order_relaxed);
    self->m_up.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->EndOutage(NowNs());
    }
    if (self->m_events.reconnected) self->m_events.reconnected(self->m_events.closure);
}

// A connection that retried its first connect has reached the server.
void CConnection::OnConnected(natsConnection*, void* closure) {
    // Neither counted as a reconnect nor passed on as an event.
    static_cast<CConnection*>(closure)->m_up.store(true, std::memory_order_release);
}

void CConnection::OnClosed(natsConnection*, void* closure) {
    auto* self = static_cast<CConnection*>(closure);
    const bool lost = !self->m_shut.load(std::memory_order_acquire);
    self->m_up.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->EndOutage(NowNs());
        self->m_closedSeen = true;
        if (lost) self->m_lost.store(true, std::memory_order_release);
        // Notified under the mutex, so the waiter in Shut cannot go on, and the object be
        // destroyed, while the condition variable is in use.
        self->m_closedCv.notify_all();
    }
    // The local flag is tested first: after our own close nothing of self is touched here, since
    // Shut may already have returned.
    if (lost && self->m_events.lost) self->m_events.lost(self->m_events.closure);
}

}  // namespace plexa_nats
