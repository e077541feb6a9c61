/*
 * Wraps one NATS connection and at most one synchronous subscription for exchanging control
 * messages. Open comes first; until then, and after Close, the calls fail or return 0 without
 * reaching the library. Messages are copied into the caller's strings and destroyed at once, so no
 * library memory leaves this class.
 */
#include "host/nats/control_link.h"

#include <nats/nats.h>

#include "host/nats/library_threads.h"

namespace plexa_nats {

// Closing first lets a link be opened again without leaking the earlier connection or
// subscription.
bool ControlLink::Open(const ConnectionOptions& options, std::string* error) {
    Close();
    return m_connection.Open(options, ConnectionEvents{}, error);
}

bool ControlLink::Subscribe(const std::string& subject, std::string* error) {
    if (m_connection.Get() == nullptr) {
        *error = "no connection for the subscription to " + subject;
        return false;
    }
    // A new subject replaces the old subscription, and messages still queued on the old one are
    // lost.
    if (m_subscription != nullptr) {
        natsSubscription_Unsubscribe(m_subscription);
        natsSubscription_Destroy(m_subscription);
        m_subscription = nullptr;
    }
    const natsStatus s = natsConnection_SubscribeSync(&m_subscription, m_connection.Get(), subject.c_str());
    if (s != NATS_OK) {
        // Kept null after a failure, so Next returns false and Close has nothing to destroy.
        m_subscription = nullptr;
        *error = "cannot subscribe to " + subject + ": " + natsStatus_GetText(s);
        return false;
    }
    return true;
}

// Waits up to `ms`. A timeout and a broken connection both give false, and `message` is then
// unchanged.
bool ControlLink::Next(int ms, ControlMessage* message) {
    if (m_subscription == nullptr) return false;
    natsMsg* msg = nullptr;
    if (natsSubscription_NextMsg(&msg, m_subscription, ms) != NATS_OK || msg == nullptr) return false;
    message->subject = natsMsg_GetSubject(msg);
    const char* reply = natsMsg_GetReply(msg);
    message->reply = reply != nullptr ? reply : "";
    // Copied by length, so zero bytes within the data survive.
    message->data.assign(natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    return true;
}

// True means that the client library took the message, not that it was delivered; Flush waits for
// the server to answer.
bool ControlLink::Publish(const std::string& subject, const std::string& data) {
    if (m_connection.Get() == nullptr) return false;
    return natsConnection_Publish(m_connection.Get(), subject.c_str(), data.data(),
                                  static_cast<int>(data.size())) == NATS_OK;
}

bool ControlLink::Request(const std::string& subject, const std::string& data, int ms, std::string* reply,
                          std::string* error) {
    if (m_connection.Get() == nullptr) {
        *error = "no connection";
        return false;
    }
    natsMsg* msg = nullptr;
    // The first request starts the library's reader of the replies.
    LibraryThreadMark mark;
    const natsStatus s = natsConnection_Request(&msg, m_connection.Get(), subject.c_str(), data.data(),
                                                static_cast<int>(data.size()), ms);
    if (s != NATS_OK || msg == nullptr) {
        *error = s == NATS_TIMEOUT ? "no answer within " + std::to_string(ms) + " ms" : natsStatus_GetText(s);
        return false;
    }
    reply->assign(natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    return true;
}

bool ControlLink::Flush(int ms) {
    return m_connection.Get() != nullptr && natsConnection_FlushTimeout(m_connection.Get(), ms) == NATS_OK;
}

// 0 means that the limit is not known, as without a connection, and not that nothing may be sent.
size_t ControlLink::MaxPayload() const {
    if (m_connection.Get() == nullptr) return 0;
    const int64_t most = natsConnection_GetMaxPayload(m_connection.Get());
    return most > 0 ? static_cast<size_t>(most) : 0;
}

void ControlLink::Close() {
    // Shut first: the subscription goes once the reader has stopped.
    m_connection.Shut();
    if (m_subscription != nullptr) {
        natsSubscription_Destroy(m_subscription);
        m_subscription = nullptr;
    }
    m_connection.Close();
}

}  // namespace plexa_nats
