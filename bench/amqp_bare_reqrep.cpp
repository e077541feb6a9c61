// The bare AMQP 0.9.1 request/reply hop, as a yardstick for the bridge: the
// same window as the client's asynchronous test, the same queue, the same
// library (librabbitmq), no codec, no table, no module.
//
//   amqp_bare_reqrep respond URL QUEUE SECONDS PREFETCH
//       echoes every request of QUEUE to its reply_to with its
//       correlation_id until SECONDS have passed; acknowledges each one with
//       at most PREFETCH unacknowledged (0: no acknowledgements). Prints
//       "responding" once it consumes.
//   amqp_bare_reqrep request URL QUEUE SECONDS SENDERS TRANSFER WAIT BYTES
//       SENDERS threads each keep at most TRANSFER requests outstanding and,
//       when the window is full, wait until only WAIT are; the requests go
//       out on one connection (under a lock: the library's connections are
//       not shared between threads unguarded), the replies come on an
//       exclusive queue of a second one. Prints "replies N in S s: R
//       replies/s".
//
// Every loop is bounded by SECONDS.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool Ok(amqp_rpc_reply_t reply) { return reply.reply_type == AMQP_RESPONSE_NORMAL; }

amqp_connection_state_t Connect(const char* url) {
    std::string copy = url;
    amqp_connection_info info;
    amqp_default_connection_info(&info);
    if (amqp_parse_url(copy.data(), &info) != AMQP_STATUS_OK) {
        std::fprintf(stderr, "cannot read the URL\n");
        std::exit(2);
    }
    amqp_connection_state_t conn = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(conn);
    if (socket == nullptr || amqp_socket_open(socket, info.host, info.port) != AMQP_STATUS_OK ||
        !Ok(amqp_login(conn, info.vhost, 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, info.user, info.password))) {
        std::fprintf(stderr, "cannot connect to the broker\n");
        std::exit(3);
    }
    amqp_channel_open(conn, 1);
    if (!Ok(amqp_get_rpc_reply(conn))) std::exit(3);
    return conn;
}

// The queue as it is, or a plain one when there is none.
void DeclareQueue(amqp_connection_state_t conn, const char* queue) {
    amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue), 1, 0, 0, 0, amqp_empty_table);
    if (Ok(amqp_get_rpc_reply(conn))) return;
    // The failed passive declare closed the channel: answered, then opened again.
    amqp_channel_close_ok_t closeOk{};
    amqp_send_method(conn, 1, AMQP_CHANNEL_CLOSE_OK_METHOD, &closeOk);
    amqp_channel_open(conn, 1);
    amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue), 0, 0, 0, 0, amqp_empty_table);
    if (!Ok(amqp_get_rpc_reply(conn))) std::exit(3);
}

void Close(amqp_connection_state_t conn) {
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
}

int Respond(const char* url, const char* queue, double seconds, int prefetch) {
    amqp_connection_state_t conn = Connect(url);
    DeclareQueue(conn, queue);
    const bool acks = prefetch > 0;
    if (acks) amqp_basic_qos(conn, 1, 0, static_cast<uint16_t>(prefetch), 0);
    amqp_basic_consume(conn, 1, amqp_cstring_bytes(queue), amqp_empty_bytes, 0, acks ? 0 : 1, 0,
                       amqp_empty_table);
    if (!Ok(amqp_get_rpc_reply(conn))) return 3;
    std::printf("responding\n");
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    uint64_t served = 0;
    while (Clock::now() < end) {
        amqp_maybe_release_buffers(conn);
        amqp_envelope_t envelope;
        timeval timeout{0, 50000};
        amqp_rpc_reply_t r = amqp_consume_message(conn, &envelope, &timeout, 0);
        if (r.reply_type != AMQP_RESPONSE_NORMAL) {
            if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT)
                continue;
            break;
        }
        const amqp_basic_properties_t& in = envelope.message.properties;
        if ((in._flags & AMQP_BASIC_REPLY_TO_FLAG) != 0) {
            amqp_basic_properties_t out{};
            if ((in._flags & AMQP_BASIC_CORRELATION_ID_FLAG) != 0) {
                out._flags = AMQP_BASIC_CORRELATION_ID_FLAG;
                out.correlation_id = in.correlation_id;
            }
            if (amqp_basic_publish(conn, 1, amqp_empty_bytes, in.reply_to, 0, 0, &out,
                                   envelope.message.body) == AMQP_STATUS_OK)
                ++served;
        }
        if (acks) amqp_basic_ack(conn, 1, envelope.delivery_tag, 0);
        amqp_destroy_envelope(&envelope);
    }
    Close(conn);
    std::printf("served %llu\n", static_cast<unsigned long long>(served));
    return 0;
}

// One sender's window, shared with the reply thread.
struct Window {
    std::mutex mutex;
    std::condition_variable cv;
    int outstanding = 0;
};

int Request(const char* url, const char* queue, double seconds, int senders, int transfer, int wait,
            int bytes) {
    amqp_connection_state_t out = Connect(url);
    amqp_connection_state_t in = Connect(url);
    DeclareQueue(out, queue);
    amqp_queue_declare_ok_t* declared =
        amqp_queue_declare(in, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    if (declared == nullptr || !Ok(amqp_get_rpc_reply(in))) return 3;
    const std::string replyQueue(static_cast<const char*>(declared->queue.bytes), declared->queue.len);
    amqp_basic_consume(in, 1, declared->queue, amqp_empty_bytes, 0, 1, 1, amqp_empty_table);
    if (!Ok(amqp_get_rpc_reply(in))) return 3;
    const std::vector<char> payload(static_cast<size_t>(bytes), 'x');

    std::vector<Window> windows(senders);
    std::mutex publishLock;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> replies{0};
    std::thread reader([&] {
        while (!stop.load()) {
            amqp_maybe_release_buffers(in);
            amqp_envelope_t envelope;
            timeval timeout{0, 50000};
            amqp_rpc_reply_t r = amqp_consume_message(in, &envelope, &timeout, 0);
            if (r.reply_type != AMQP_RESPONSE_NORMAL) continue;
            // The correlation id names the sender.
            const amqp_bytes_t& id = envelope.message.properties.correlation_id;
            const int s =
                id.len > 0 ? std::atoi(std::string(static_cast<const char*>(id.bytes), id.len).c_str()) : -1;
            amqp_destroy_envelope(&envelope);
            replies.fetch_add(1, std::memory_order_relaxed);
            if (s < 0 || s >= senders) continue;
            Window& w = windows[s];
            std::lock_guard<std::mutex> lock(w.mutex);
            if (--w.outstanding <= wait) w.cv.notify_one();
        }
    });
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            const std::string correlation = std::to_string(s);
            amqp_basic_properties_t props{};
            props._flags = AMQP_BASIC_REPLY_TO_FLAG | AMQP_BASIC_CORRELATION_ID_FLAG;
            props.reply_to = amqp_cstring_bytes(replyQueue.c_str());
            props.correlation_id = amqp_cstring_bytes(correlation.c_str());
            const amqp_bytes_t body{payload.size(), const_cast<char*>(payload.data())};
            Window& w = windows[s];
            while (Clock::now() < end) {
                {
                    std::unique_lock<std::mutex> lock(w.mutex);
                    if (w.outstanding >= transfer) {
                        w.cv.wait_until(lock, end, [&] { return w.outstanding <= wait; });
                        if (w.outstanding > wait) break;
                    }
                    ++w.outstanding;
                }
                int status;
                {
                    std::lock_guard<std::mutex> lock(publishLock);
                    status = amqp_basic_publish(out, 1, amqp_empty_bytes, amqp_cstring_bytes(queue), 0, 0,
                                                &props, body);
                }
                if (status != AMQP_STATUS_OK) {
                    std::lock_guard<std::mutex> lock(w.mutex);
                    --w.outstanding;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t counted = replies.load();
    stop.store(true);
    reader.join();
    Close(out);
    Close(in);
    std::printf("replies %llu in %.3f s: %.0f replies/s\n", static_cast<unsigned long long>(counted), elapsed,
                counted / elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "respond") == 0)
        return Respond(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]));
    if (argc == 9 && std::strcmp(argv[1], "request") == 0)
        return Request(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       std::atoi(argv[7]), std::atoi(argv[8]));
    std::fprintf(stderr,
                 "usage: %s respond URL QUEUE SECONDS PREFETCH\n"
                 "       %s request URL QUEUE SECONDS SENDERS TRANSFER WAIT BYTES\n",
                 argv[0], argv[0]);
    return 2;
}
