// The bare NATS request/reply hop, as a yardstick for the bridge: the same
// window as the client's asynchronous test, the same queue group, no codec,
// no table, no module.
//
//   nats_bare_reqrep respond URL SUBJECT SECONDS
//       echoes every request in queue group "bare" until SECONDS have passed
//   nats_bare_reqrep request URL SUBJECT SECONDS SENDERS TRANSFER WAIT BYTES
//       SENDERS threads each keep at most TRANSFER requests outstanding and,
//       when the window is full, wait until only WAIT are; prints
//       "replies N in S s: R replies/s"
//
// Publishes are buffered by the client library (as serve and the bridge do
// by default). Every loop is bounded by SECONDS.
#include <nats/nats.h>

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

natsConnection* Connect(const char* url) {
    natsOptions* opts = nullptr;
    natsConnection* nc = nullptr;
    if (natsOptions_Create(&opts) != NATS_OK || natsOptions_SetURL(opts, url) != NATS_OK ||
        natsOptions_SetSendAsap(opts, false) != NATS_OK || natsConnection_Connect(&nc, opts) != NATS_OK) {
        std::fprintf(stderr, "cannot connect to %s\n", url);
        std::exit(3);
    }
    natsOptions_Destroy(opts);
    return nc;
}

int Respond(const char* url, const char* subject, double seconds) {
    natsConnection* nc = Connect(url);
    natsSubscription* sub = nullptr;
    if (natsConnection_QueueSubscribeSync(&sub, nc, subject, "bare") != NATS_OK) return 3;
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_FlushTimeout(nc, 5000);
    std::printf("responding\n");
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    uint64_t served = 0;
    while (Clock::now() < end) {
        natsMsg* msg = nullptr;
        if (natsSubscription_NextMsg(&msg, sub, 50) != NATS_OK) continue;
        const char* reply = natsMsg_GetReply(msg);
        if (reply != nullptr && natsConnection_Publish(nc, reply, natsMsg_GetData(msg),
                                                       natsMsg_GetDataLength(msg)) == NATS_OK)
            ++served;
        natsMsg_Destroy(msg);
    }
    natsConnection_FlushTimeout(nc, 2000);
    natsSubscription_Destroy(sub);
    natsConnection_Destroy(nc);
    std::printf("served %llu\n", static_cast<unsigned long long>(served));
    return 0;
}

// One sender's window, shared with the reply thread.
struct Window {
    std::mutex mutex;
    std::condition_variable cv;
    int outstanding = 0;
};

int Request(const char* url, const char* subject, double seconds, int senders, int transfer, int wait,
            int bytes) {
    natsConnection* nc = Connect(url);
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    const std::string prefix = std::string(inbox) + ".";
    natsInbox_Destroy(inbox);
    natsSubscription* sub = nullptr;
    if (natsConnection_SubscribeSync(&sub, nc, (prefix + "*").c_str()) != NATS_OK) return 3;
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_FlushTimeout(nc, 5000);

    std::vector<Window> windows(senders);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> replies{0};
    std::thread reader([&] {
        while (!stop.load()) {
            natsMsg* msg = nullptr;
            if (natsSubscription_NextMsg(&msg, sub, 50) != NATS_OK) continue;
            // The reply subject names the sender: "<inbox>.<sender>".
            int s = std::atoi(natsMsg_GetSubject(msg) + prefix.size());
            natsMsg_Destroy(msg);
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
    std::vector<char> payload(bytes, 'x');
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            const std::string reply = prefix + std::to_string(s);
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
                if (natsConnection_PublishRequest(nc, subject, reply.c_str(), payload.data(), bytes) != NATS_OK) {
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
    natsSubscription_Destroy(sub);
    natsConnection_Destroy(nc);
    std::printf("replies %llu in %.3f s: %.0f replies/s\n", static_cast<unsigned long long>(counted), elapsed,
                counted / elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "respond") == 0) return Respond(argv[2], argv[3], std::atof(argv[4]));
    if (argc == 9 && std::strcmp(argv[1], "request") == 0)
        return Request(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       std::atoi(argv[7]), std::atoi(argv[8]));
    std::fprintf(stderr,
                 "usage: %s respond URL SUBJECT SECONDS\n"
                 "       %s request URL SUBJECT SECONDS SENDERS TRANSFER WAIT BYTES\n",
                 argv[0], argv[0]);
    nats_CloseAndWait(1000);
    return 2;
}
