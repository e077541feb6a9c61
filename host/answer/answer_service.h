#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/answer/answer_faults.h"
#include "host/esb/message_service_base.h"
#include "interfaces/imessage_service.h"

class IMessageFactory;
class IESBQ;

namespace plexa_host {

// How the answering service behaves. Every fault is counted, not random, by
// the one rule of answer_faults.h, which also gives the order in which they
// meet a request.
struct AnswerOptions {
    int32_t workers = 0;       // 0: answer inline, on the caller's thread inside Deliver
    int32_t processingMs = 0;  // fixed time spent on every answer
    uint32_t seed = 0;         // shifts where the every-Nth faults fall

    uint32_t refuseEvery = 0;     // Deliver refuses the request (the caller keeps it)
    uint32_t dropEvery = 0;       // the request is released, never answered
    uint32_t duplicateEvery = 0;  // the answer is followed by a copy from the factory
    uint32_t delayEvery = 0;      // the answer waits delayMs before it goes back
    int32_t delayMs = 0;
    uint32_t misaddressEvery = 0;  // tags 12 and 19 of the answer name misaddressIndex
    int32_t misaddressIndex = 1000;

    bool answerRegistration = true;   // false: a registration is released unanswered
    bool refuseRegistration = false;  // Deliver refuses registrations
    // Requests are kept until AnswerHeld lets them go, in arrival order.
    bool holdAnswers = false;

    // Called inside Deliver, on the caller's thread, with every registration
    // and every request before anything else happens to it (refusals
    // included). The message may only be read.
    std::function<void(IEsbMessage*)> onRegistration;
    std::function<void(IEsbMessage*)> onRequest;
};

// Figures of one sender index (read by the rule of interfaces/message_layout.h:
// tag 12, or tag 19 when tag 12 is absent).
struct AnswerCounts {
    uint64_t requests = 0;         // requests accepted by Deliver
    uint64_t answers = 0;          // answers the client accepted (copies included)
    uint64_t refusedByClient = 0;  // answers the client's Deliver refused (then released)
};

// The far end of a test chain: answers the registration (a message of kind 2,
// code 2) with tag 3 holding 3 and tag 5 holding 2, and echoes every other
// message back as its answer, sender index tags untouched. Answers go to the
// sender's Deliver with this service as their sender.
//
// Threads: Deliver may be called from any number of threads. With workers the
// answers are sent from the service's own threads, which run from
// construction until Stop (or destruction).
// Ownership: the owner creates and deletes the service; Release does nothing.
// The factory must outlive it. Messages held or queued at the end go back to
// the factory. Stop it before the services it answers are destroyed.
class CAnswerService final : public CMessageServiceBase {
public:
    static constexpr int32_t kMaxSenderIndex = 100;  // counted per index below this

    CAnswerService(IMessageFactory* factory, const AnswerOptions& options);
    ~CAnswerService();

    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override;
    // Ends the workers; queued requests go back unanswered. Idempotent.
    int32_t Stop() override;

    // Sends one more registration answer (a new message) to the service that
    // registered last; 0 when it accepted it.
    int32_t SendRegistrationAnswer();
    // The run paces its requests (request_pacer.h): one the stop let go
    // before its slot came is released unanswered and uncounted. Before the
    // first Deliver.
    void DropRequestsPastTheStop() { m_dropPastStop = true; }
    // Answers the `count` oldest held requests (holdAnswers) of
    // `senderIndex`, or of any sender for -1, on the calling thread; how many
    // went.
    int32_t AnswerHeld(int32_t count, int32_t senderIndex = -1);
    int32_t HeldCount();

    AnswerCounts Counts(int32_t senderIndex) const;  // any index below kMaxSenderIndex
    AnswerCounts OtherCounts() const;                // indexes outside 0..kMaxSenderIndex-1
    uint64_t Registrations() const { return m_registrations.load(); }
    uint64_t RefusedByService() const { return m_refused.load(); }
    uint64_t Dropped() const { return m_dropped.load(); }
    uint64_t Delayed() const { return m_delayed.load(); }
    uint64_t Misaddressed() const { return m_misaddressed.load(); }
    uint64_t Duplicated() const { return m_duplicated.load(); }  // copies sent back
    uint64_t RegistrationsRefusedByClient() const { return m_registrationRefused.load(); }

    CAnswerService(const CAnswerService&) = delete;
    CAnswerService& operator=(const CAnswerService&) = delete;

private:
    // A line of its own per sender: neighbouring senders count on different
    // cores. Requests, and inline answers, are counted on the thread that
    // delivers them, usually the sender's own.
    struct alignas(64) Counters {
        std::atomic<uint64_t> requests{0};
        std::atomic<uint64_t> answers{0};
        std::atomic<uint64_t> refusedByClient{0};
    };
    // What one worker sent back, per sender: written by that worker only
    // (no read-modify-write), summed when read, so that workers answering
    // the same sender share no line.
    struct WorkerCounts {
        struct Pair {
            std::atomic<uint64_t> answers{0};
            std::atomic<uint64_t> refusedByClient{0};
        };
        Pair bySender[kMaxSenderIndex + 1];  // the last for indexes outside the range
        static void Bump(std::atomic<uint64_t>& counter) {
            counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
    };

    // A registration, or a request and the sender it names (kNoSender for
    // none).
    struct MessageClass {
        bool registration;
        int32_t senderIndex;
    };
    static MessageClass Classify(IEsbMessage* message);

    Counters& CountersOf(int32_t senderIndex);
    // The message's work once accepted: answer it (or drop it) on this thread.
    // The faults of answers count the requests processed, not those delivered.
    // `worker`: the worker doing it, or -1 for the delivering thread.
    void Process(IEsbMessage* message, IMessageService* sender, MessageClass what, int32_t worker);
    void SendBack(IEsbMessage* message, IMessageService* sender, int32_t senderIndex, int32_t worker);
    void WorkerLoop(int32_t worker);

    IMessageFactory* m_lpFactory;
    AnswerOptions m_options;
    bool m_dropPastStop = false;
    // Inline answers with no hook, no faults and no holding: a request is
    // counted and handed straight back. Set once, in the constructor.
    bool m_plainInline = false;

    // Numbers the requests delivered and those processed.
    CAnswerFaults m_faults;
    std::atomic<bool> m_stop{false};
    std::vector<IESBQ*> m_queues;
    std::vector<std::unique_ptr<WorkerCounts>> m_workerCounts;  // one per queue
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;  // guards the held requests and the last registrant
    struct Held {
        IEsbMessage* message;
        IMessageService* sender;
        int32_t senderIndex;
    };
    std::deque<Held> m_held;
    IMessageService* m_lpRegistrant = nullptr;

    Counters m_counters[kMaxSenderIndex];
    Counters m_otherCounters;
    std::atomic<uint64_t> m_registrations{0};
    std::atomic<uint64_t> m_registrationRefused{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_delayed{0};
    std::atomic<uint64_t> m_misaddressed{0};
    std::atomic<uint64_t> m_duplicated{0};
};

}  // namespace plexa_host
