// The bare MQTT 5 request/response hop, as a yardstick for the bridge: the
// same window as the client's asynchronous test, the same library
// (libmosquitto), requests carrying a response topic and correlation data,
// no codec, no table, no module.
//
//   mqtt_bare_reqrep respond HOST PORT TOPIC SECONDS QOS
//       answers every request of TOPIC (a shared subscription, group
//       "bare") on its response topic with its correlation data, the
//       payload echoed, until SECONDS have passed. Prints "responding" once
//       subscribed.
//   mqtt_bare_reqrep request HOST PORT TOPIC SECONDS SENDERS TRANSFER WAIT BYTES QOS
//       SENDERS threads each keep at most TRANSFER requests outstanding and,
//       when the window is full, wait until only WAIT are; prints "replies N
//       in S s: R replies/s".
//
// Both run the library's own network thread. Every loop is bounded by SECONDS.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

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

struct Shared {
    int qos = 0;
    std::atomic<bool> subscribed{false};
    std::atomic<uint64_t> count{0};
    // request side
    struct Window {
        std::mutex mutex;
        std::condition_variable cv;
        int outstanding = 0;
    };
    std::vector<Window>* windows = nullptr;
    int wait = 0;
};

mosquitto* Connect(const char* host, int port, Shared* shared) {
    mosquitto* m = mosquitto_new(nullptr, true, shared);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
    mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, 65535);
    mosquitto_subscribe_v5_callback_set(
        m, [](mosquitto*, void* obj, int, int, const int*, const mosquitto_property*) {
            static_cast<Shared*>(obj)->subscribed.store(true);
        });
    if (mosquitto_connect_bind_v5(m, host, port, 30, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect to the broker\n");
        std::exit(3);
    }
    return m;
}

void WaitSubscribed(const Shared& shared) {
    for (int i = 0; i < 500 && !shared.subscribed.load(); ++i) usleep(10000);
    if (!shared.subscribed.load()) std::exit(3);
}

void Close(mosquitto* m) {
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
}

int Respond(const char* host, int port, const char* topic, double seconds, int qos) {
    Shared shared;
    shared.qos = qos;
    mosquitto* m = Connect(host, port, &shared);
    mosquitto_message_v5_callback_set(m, [](mosquitto* m, void* obj, const mosquitto_message* msg,
                                            const mosquitto_property* props) {
        auto* s = static_cast<Shared*>(obj);
        char* reply = nullptr;
        void* correlation = nullptr;
        uint16_t length = 0;
        if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &reply, false) == nullptr) return;
        mosquitto_property* out = nullptr;
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false))
            mosquitto_property_add_binary(&out, MQTT_PROP_CORRELATION_DATA, correlation, length);
        if (mosquitto_publish_v5(m, nullptr, reply, msg->payloadlen, msg->payload, s->qos, false, out) ==
            MOSQ_ERR_SUCCESS)
            s->count.fetch_add(1, std::memory_order_relaxed);
        mosquitto_property_free_all(&out);
        std::free(reply);
        std::free(correlation);
    });
    const std::string shared_topic = std::string("$share/bare/") + topic;
    mosquitto_subscribe_v5(m, nullptr, shared_topic.c_str(), qos, 0, nullptr);
    WaitSubscribed(shared);
    std::printf("responding\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Close(m);
    std::printf("served %llu\n", static_cast<unsigned long long>(shared.count.load()));
    return 0;
}

int Request(const char* host, int port, const char* topic, double seconds, int senders, int transfer,
            int wait, int bytes, int qos) {
    std::vector<Shared::Window> windows(senders);
    Shared shared;
    shared.qos = qos;
    shared.windows = &windows;
    shared.wait = wait;
    mosquitto* m = Connect(host, port, &shared);
    const std::string prefix = "bare/replies/" + std::to_string(getpid()) + "/";
    mosquitto_message_v5_callback_set(
        m, [](mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property*) {
            auto* s = static_cast<Shared*>(obj);
            s->count.fetch_add(1, std::memory_order_relaxed);
            // The response topic names the sender: ".../<sender>".
            const char* last = std::strrchr(msg->topic, '/');
            const int sender = last != nullptr ? std::atoi(last + 1) : -1;
            if (sender < 0 || sender >= static_cast<int>(s->windows->size())) return;
            Shared::Window& w = (*s->windows)[sender];
            std::lock_guard<std::mutex> lock(w.mutex);
            if (--w.outstanding <= s->wait) w.cv.notify_one();
        });
    mosquitto_subscribe_v5(m, nullptr, (prefix + "+").c_str(), qos, 0, nullptr);
    WaitSubscribed(shared);
    const std::vector<char> payload(static_cast<size_t>(bytes), 'x');
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            const std::string reply = prefix + std::to_string(s);
            uint64_t n = 0;
            Shared::Window& w = windows[s];
            while (Clock::now() < end) {
                {
                    std::unique_lock<std::mutex> lock(w.mutex);
                    if (w.outstanding >= transfer) {
                        w.cv.wait_until(lock, end, [&] { return w.outstanding <= wait; });
                        if (w.outstanding > wait) break;
                    }
                    ++w.outstanding;
                }
                ++n;
                mosquitto_property* props = nullptr;
                mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, reply.c_str());
                mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, &n, sizeof n);
                const int rc =
                    mosquitto_publish_v5(m, nullptr, topic, bytes, payload.data(), qos, false, props);
                mosquitto_property_free_all(&props);
                if (rc != MOSQ_ERR_SUCCESS) {
                    std::lock_guard<std::mutex> lock(w.mutex);
                    --w.outstanding;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t counted = shared.count.load();
    Close(m);
    std::printf("replies %llu in %.3f s: %.0f replies/s\n", static_cast<unsigned long long>(counted), elapsed,
                counted / elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mosquitto_lib_init();
    int status = 2;
    if (argc == 7 && std::strcmp(argv[1], "respond") == 0)
        status = Respond(argv[2], std::atoi(argv[3]), argv[4], std::atof(argv[5]), std::atoi(argv[6]));
    else if (argc == 11 && std::strcmp(argv[1], "request") == 0)
        status = Request(argv[2], std::atoi(argv[3]), argv[4], std::atof(argv[5]), std::atoi(argv[6]),
                         std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10]));
    else
        std::fprintf(stderr,
                     "usage: %s respond HOST PORT TOPIC SECONDS QOS\n"
                     "       %s request HOST PORT TOPIC SECONDS SENDERS TRANSFER WAIT BYTES QOS\n",
                     argv[0], argv[0]);
    mosquitto_lib_cleanup();
    return status;
}
