#include "host/amqp/amqp_connection.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/time.h>

#include <cstdlib>
#include <vector>

#include "host/bridge/credentials_file.h"
#include "host/bridge/redact.h"

namespace plexa_amqp {

namespace {

std::string ReplyText(amqp_rpc_reply_t reply) {
    switch (reply.reply_type) {
        case AMQP_RESPONSE_NORMAL:
            return "ok";
        case AMQP_RESPONSE_NONE:
            return "no reply";
        case AMQP_RESPONSE_LIBRARY_EXCEPTION:
            return amqp_error_string2(reply.library_error);
        case AMQP_RESPONSE_SERVER_EXCEPTION:
            if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD ||
                reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
                const auto* m = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
                return "the broker says " + std::to_string(m->reply_code) + " " +
                       std::string(static_cast<const char*>(m->reply_text.bytes), m->reply_text.len);
            }
            return "the broker refused";
    }
    return "unknown";
}

bool Check(amqp_connection_state_t state, const char* what, std::string* error) {
    const amqp_rpc_reply_t reply = amqp_get_rpc_reply(state);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) return true;
    *error = std::string(what) + ": " + plexa_bridge::RedactCredentials(ReplyText(reply));
    return false;
}

}  // namespace

std::string EffectiveAmqpUrl(const std::string& url) {
    if (!url.empty()) return url;
    const char* env = std::getenv(kAmqpUrlEnvironment);
    return env != nullptr ? std::string(env) : std::string();
}

bool CAmqpConnection::Open(const AmqpOptions& o, std::string* error) {
    Close();
    std::string url = EffectiveAmqpUrl(o.url);
    if (url.empty()) {
        *error = "no AMQP URL given (option or " + std::string(kAmqpUrlEnvironment) + ")";
        return false;
    }
    // The parser writes into the text it is given.
    std::vector<char> text(url.begin(), url.end());
    text.push_back('\0');
    amqp_connection_info info;
    amqp_default_connection_info(&info);
    if (amqp_parse_url(text.data(), &info) != AMQP_STATUS_OK) {
        *error = "cannot read the AMQP URL " + plexa_bridge::RedactCredentials(url);
        return false;
    }
    std::string user = info.user, password = info.password;
    if (!o.credentials_file.empty() &&
        !plexa_bridge::ReadCredentialsFile(o.credentials_file, &user, &password, error))
        return false;
    const std::string shown = plexa_bridge::RedactCredentials(url);
    amqp_connection_state_t state = amqp_new_connection();
    if (state == nullptr) {
        *error = "cannot make an AMQP connection";
        return false;
    }
    const bool tls = o.tls || info.ssl || !o.tls_ca.empty() || !o.tls_cert.empty() || !o.tls_key.empty();
    amqp_socket_t* socket = tls ? amqp_ssl_socket_new(state) : amqp_tcp_socket_new(state);
    auto fail = [&](const std::string& why) {
        *error = why;
        amqp_destroy_connection(state);
        return false;
    };
    if (socket == nullptr) return fail("cannot make a socket for " + shown);
    if (tls) {
        if (o.tls_cert.empty() != o.tls_key.empty())
            return fail("TLS client certificate and key must be given together");
        auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
        if (o.tls_ca.empty()) {
            // The system's trusted CAs, where OpenSSL finds them (SSL_CERT_FILE
            // and SSL_CERT_DIR name others).
            if (SSL_CTX_set_default_verify_paths(context) != 1)
                return fail("the system's trusted CA certificates cannot be read");
        } else if (amqp_ssl_socket_set_cacert(socket, o.tls_ca.c_str()) != AMQP_STATUS_OK) {
            return fail("TLS CA file " + o.tls_ca + " cannot be read");
        }
        if (!o.tls_cert.empty() &&
            amqp_ssl_socket_set_key(socket, o.tls_cert.c_str(), o.tls_key.c_str()) != AMQP_STATUS_OK)
            return fail("TLS certificate or key file cannot be read");
        amqp_ssl_socket_set_verify_peer(socket, 1);
        // The library matches the host only against the certificate's DNS
        // names; an address is matched against its IP addresses by OpenSSL,
        // while it checks the chain.
        const bool address = o.tls_verify_hostname &&
                             X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(context), info.host) == 1;
        amqp_ssl_socket_set_verify_hostname(socket, o.tls_verify_hostname && !address ? 1 : 0);
    }
    timeval timeout{o.connect_timeout_ms / 1000, (o.connect_timeout_ms % 1000) * 1000};
    const int opened = amqp_socket_open_noblock(socket, info.host, info.port, &timeout);
    if (opened != AMQP_STATUS_OK)
        return fail("cannot connect to " + shown + ": " + amqp_error_string2(opened));
    const amqp_rpc_reply_t login = amqp_login(state, info.vhost, 0, 131072, o.heartbeat_s,
                                              AMQP_SASL_METHOD_PLAIN, user.c_str(), password.c_str());
    if (login.reply_type != AMQP_RESPONSE_NORMAL)
        return fail("cannot log in to " + shown + ": " + plexa_bridge::RedactCredentials(ReplyText(login)));
    amqp_channel_open(state, 1);
    m_state = state;
    if (!Check(state, "cannot open a channel", error)) {
        Close();
        return false;
    }
    return true;
}

void CAmqpConnection::Close() {
    if (m_state == nullptr) return;
    amqp_connection_close(m_state, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(m_state);
    m_state = nullptr;
}

bool CAmqpConnection::EnsureQueue(const std::string& queue, std::string* error) {
    // A passive declare first, so that a queue made with arguments of its
    // own (x-max-length, say) is used as it is.
    amqp_queue_declare(m_state, 1, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0, amqp_empty_table);
    if (amqp_get_rpc_reply(m_state).reply_type == AMQP_RESPONSE_NORMAL) return true;
    // The failed passive declare closed the channel: the close is answered
    // before the channel is opened again.
    amqp_channel_close_ok_t closeOk{};
    amqp_send_method(m_state, 1, AMQP_CHANNEL_CLOSE_OK_METHOD, &closeOk);
    amqp_channel_open(m_state, 1);
    if (!Check(m_state, "cannot open a channel", error)) return false;
    amqp_queue_declare(m_state, 1, amqp_cstring_bytes(queue.c_str()), 0, 0, 0, 0, amqp_empty_table);
    return Check(m_state, ("cannot declare the queue " + queue).c_str(), error);
}

bool CAmqpConnection::OpenReplyQueue(std::string* name, std::string* error) {
    amqp_queue_declare_ok_t* ok =
        amqp_queue_declare(m_state, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    if (!Check(m_state, "cannot declare a reply queue", error) || ok == nullptr) return false;
    name->assign(static_cast<const char*>(ok->queue.bytes), ok->queue.len);
    amqp_basic_consume(m_state, 1, ok->queue, amqp_empty_bytes, 0, 1, 1, amqp_empty_table);
    return Check(m_state, "cannot consume the reply queue", error);
}

bool CAmqpConnection::Consume(const std::string& queue, int32_t prefetch, std::string* error) {
    if (prefetch > 0) {
        amqp_basic_qos(m_state, 1, 0, static_cast<uint16_t>(prefetch > 65535 ? 65535 : prefetch), 0);
        if (!Check(m_state, "cannot set the prefetch", error)) return false;
    }
    amqp_basic_consume(m_state, 1, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0,
                       prefetch > 0 ? 0 : 1, 0, amqp_empty_table);
    return Check(m_state, ("cannot consume the queue " + queue).c_str(), error);
}

bool CAmqpConnection::SelectConfirms(std::string* error) {
    amqp_confirm_select(m_state, 1);
    return Check(m_state, "cannot turn publisher confirms on", error);
}

}  // namespace plexa_amqp
