// The bare NATS request/reply hop, as a yardstick for the bridge: the same
// window as the client's asynchronous test, the same queue group, no codec,
// no table, no module.
//
//   nats_bare_reqrep respond URL SUBJECT SECONDS [CAPTURED]
//       echoes every request in queue group "bare" until SECONDS have passed.
//       With CAPTURED (the prefix `capture` wrote) it answers as serve does,
//       so that plexa-host's bridge can run against it: the registration
//       request gets the captured registration answer behind its own 12-byte
//       head, every other request is echoed, and each reply subject carries a
//       name token ("<reply>.bare").
//   nats_bare_reqrep request URL SUBJECT SECONDS SENDERS TRANSFER WAIT BYTES
//       SENDERS threads each keep at most TRANSFER requests outstanding and,
//       when the window is full, wait until only WAIT are; prints
//       "replies N in S s: R replies/s". BYTES is a length (a filler payload)
//       or @FILE (the file's bytes, e.g. a captured request, which serve can
//       answer).
//   nats_bare_reqrep capture URL SUBJECT SECONDS PREFIX
//       listens beside a bridge and a serve and writes PREFIX.reg (the first
//       request: the registration), PREFIX.answer (the first reply: its
//       answer) and PREFIX.request (a later request); exits 0 once all three
//       are written, 1 if SECONDS pass first.
//
// Publishes are buffered by the client library (as serve and the bridge do
// by default). Every loop is bounded by SECONDS.
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/nats/request_frame.h"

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

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const char* data, int length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, length);
    return static_cast<bool>(out);
}

// The bridge's requests begin with a head (a mark and the request's id) that
// serve sends back in front of its answer.
constexpr int kHeadBytes = static_cast<int>(plexa_nats::kFrameHeadBytes);

// What answering as serve does needs: the registration request (to know it
// again) and serve's answer to it.
struct ServeLike {
    std::vector<char> registration;
    std::vector<char> answer;
    bool IsRegistration(const char* data, int length) const {
        return length == static_cast<int>(registration.size()) && length >= kHeadBytes &&
               std::memcmp(data + kHeadBytes, registration.data() + kHeadBytes, length - kHeadBytes) == 0;
    }
};

int Respond(const char* url, const char* subject, double seconds, const char* captured) {
    ServeLike like;
    if (captured != nullptr) {
        like.registration = ReadFile(std::string(captured) + ".reg");
        like.answer = ReadFile(std::string(captured) + ".answer");
        if (like.registration.size() < kHeadBytes || like.answer.size() < kHeadBytes) {
            std::fprintf(stderr, "no captured registration under %s\n", captured);
            return 2;
        }
    }
    natsConnection* nc = Connect(url);
    natsSubscription* sub = nullptr;
    if (natsConnection_QueueSubscribeSync(&sub, nc, subject, "bare") != NATS_OK) return 3;
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_FlushTimeout(nc, 5000);
    std::printf("responding\n");
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    uint64_t served = 0;
    std::string named;
    std::vector<char> framed;
    while (Clock::now() < end) {
        natsMsg* msg = nullptr;
        if (natsSubscription_NextMsg(&msg, sub, 50) != NATS_OK) continue;
        const char* reply = natsMsg_GetReply(msg);
        const char* data = natsMsg_GetData(msg);
        int length = natsMsg_GetDataLength(msg);
        if (reply != nullptr && captured != nullptr) {
            named.assign(reply).append(".bare");
            reply = named.c_str();
            if (like.IsRegistration(data, length)) {
                framed.assign(data, data + kHeadBytes);
                framed.insert(framed.end(), like.answer.begin() + kHeadBytes, like.answer.end());
                data = framed.data();
                length = static_cast<int>(framed.size());
            }
        }
        if (reply != nullptr && natsConnection_Publish(nc, reply, data, length) == NATS_OK) ++served;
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

int Capture(const char* url, const char* subject, double seconds, const std::string& prefix) {
    natsConnection* nc = Connect(url);
    natsSubscription* requests = nullptr;
    natsSubscription* replies = nullptr;
    if (natsConnection_SubscribeSync(&requests, nc, subject) != NATS_OK ||
        natsConnection_SubscribeSync(&replies, nc, "_INBOX.>") != NATS_OK)
        return 3;
    natsSubscription_SetPendingLimits(requests, -1, -1);
    natsSubscription_SetPendingLimits(replies, -1, -1);
    natsConnection_FlushTimeout(nc, 5000);
    std::printf("capturing\n");
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // The tenth request: well inside the run, past the registration.
    constexpr int kRequestTaken = 10;
    int seen = 0;
    bool answer = false;
    while (Clock::now() < end && (seen < kRequestTaken || !answer)) {
        natsMsg* msg = nullptr;
        if (seen < kRequestTaken && natsSubscription_NextMsg(&msg, requests, 10) == NATS_OK) {
            ++seen;
            if (seen == 1) WriteFile(prefix + ".reg", natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
            if (seen == kRequestTaken)
                WriteFile(prefix + ".request", natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
            natsMsg_Destroy(msg);
        }
        if (!answer && natsSubscription_NextMsg(&msg, replies, 10) == NATS_OK) {
            answer = WriteFile(prefix + ".answer", natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
            natsMsg_Destroy(msg);
        }
    }
    natsSubscription_Destroy(requests);
    natsSubscription_Destroy(replies);
    natsConnection_Destroy(nc);
    return seen >= kRequestTaken && answer ? 0 : 1;
}

int Request(const char* url, const char* subject, double seconds, int senders, int transfer, int wait,
            const char* bytesArg) {
    std::vector<char> payload;
    if (bytesArg[0] == '@')
        payload = ReadFile(bytesArg + 1);
    else
        payload.assign(static_cast<size_t>(std::max(0, std::atoi(bytesArg))), 'x');
    if (payload.empty()) {
        std::fprintf(stderr, "no payload from %s\n", bytesArg);
        return 2;
    }
    const int bytes = static_cast<int>(payload.size());
    natsConnection* nc = Connect(url);
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    const std::string prefix = std::string(inbox) + ".";
    natsInbox_Destroy(inbox);
    natsSubscription* sub = nullptr;
    if (natsConnection_SubscribeSync(&sub, nc, (prefix + ">").c_str()) != NATS_OK) return 3;
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_FlushTimeout(nc, 5000);

    std::vector<Window> windows(senders);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> replies{0};
    std::thread reader([&] {
        while (!stop.load()) {
            natsMsg* msg = nullptr;
            if (natsSubscription_NextMsg(&msg, sub, 50) != NATS_OK) continue;
            // The reply subject names the sender: "<inbox>.<sender>", from
            // serve "<inbox>.<sender>.<serve's name>".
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
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "respond") == 0)
        return Respond(argv[2], argv[3], std::atof(argv[4]), argc == 6 ? argv[5] : nullptr);
    if (argc == 9 && std::strcmp(argv[1], "request") == 0)
        return Request(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       std::atoi(argv[7]), argv[8]);
    if (argc == 6 && std::strcmp(argv[1], "capture") == 0)
        return Capture(argv[2], argv[3], std::atof(argv[4]), argv[5]);
    std::fprintf(stderr,
                 "usage: %s respond URL SUBJECT SECONDS [CAPTURED]\n"
                 "       %s request URL SUBJECT SECONDS SENDERS TRANSFER WAIT BYTES|@FILE\n"
                 "       %s capture URL SUBJECT SECONDS PREFIX\n",
                 argv[0], argv[0], argv[0]);
    nats_CloseAndWait(1000);
    return 2;
}
