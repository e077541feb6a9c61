/*
 * Answers delivered messages by sending the same object back to its sender. Deliver classifies and
 * counts a message, then answers it on the spot, keeps it for AnswerHeld or queues it for a
 * worker, whose loop ends in the same Process and SendBack. Ownership travels with the pointer: a
 * nonzero result from Deliver leaves the message with the caller, otherwise this service has to
 * hand it on or release it. One mutex guards the held list and the last registrant, while the
 * figures are atomics.
 */
#include "host/answer/answer_service.h"

#include <chrono>

#include "host/esb/esb_message.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"

namespace plexa_host {

namespace {

// Rebuilds `message` as the answer to a registration.
void MakeRegistrationAnswer(IEsbMessage* message) {
    using namespace plexa_layout;
    message->Reset(kKindAnswer, kCodeRegistration);
    message->Field(kTagAnswerMark)->PutInt(kRegistrationAnswerMark, 0);
    message->Field(kTagAnswerCode)->PutInt(kRegistrationAnswerCode, 0);
}

void SleepMs(int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Each delivering thread spreads its requests over the workers in turn, on a
// count of its own: a shared position would be one more line that every
// sender writes for every request.
thread_local uint32_t t_nextWorker = 0;

}  // namespace

CAnswerService::CAnswerService(IMessageFactory* factory, const AnswerOptions& options)
    : CMessageServiceBase("answer"), m_lpFactory(factory), m_options(options), m_faults(options) {
    for (int32_t i = 0; i < m_options.workers; ++i) {
        IESBQ* queue = m_lpFactory->NewQueue();
        // A failed queue only means fewer workers than asked for. With none at all, requests are
        // answered inline, which is why later code tests m_queues and not the workers option.
        if (queue == nullptr) break;
        queue->SetMaxDelay(0);
        queue->SetCapacity(0);
        m_queues.push_back(queue);
        m_workerCounts.push_back(std::make_unique<WorkerCounts>());
    }
    // Threads start only after both vectors are complete: the workers index them without a lock,
    // and a push_back could move the elements under a running thread.
    for (size_t i = 0; i < m_queues.size(); ++i) {
        m_workers.emplace_back([this, i] { WorkerLoop(static_cast<int32_t>(i)); });
    }
    m_plainInline = m_queues.empty() && !m_options.onRequest && !m_options.holdAnswers && !m_faults.Any();
}

CAnswerService::~CAnswerService() {
    // The workers have to be joined before their queues are freed, as WorkerLoop uses its queue
    // until it returns.
    Stop();
    for (IESBQ* queue : m_queues) m_lpFactory->FreeQueue(queue);
    for (Held& held : m_held) held.message->Release();
}

int32_t CAnswerService::Stop() {
    // Only the first call goes further, so the destructor may follow an explicit Stop. The flag is
    // set before the null entries are put, so a worker that takes one finds the flag set when it
    // tests its loop condition.
    if (m_stop.exchange(true)) return 0;
    for (IESBQ* queue : m_queues) queue->Put(nullptr, nullptr);
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    return 0;
}

// What the service needs to know of a delivered message, read once.
CAnswerService::MessageClass CAnswerService::Classify(IEsbMessage* message) {
    using namespace plexa_layout;
    if (CEsbMessage* ours = CEsbMessage::FromInterface(message)) {
        if (IsRegistration(ours->Kind(), ours->Code())) return MessageClass{true, kNoSender};
        return MessageClass{false, SenderIndexOf([ours](int32_t tag, int32_t* value) {
                                return ours->ReadInt(tag, 0, value);
                            })};
    }
    // Another facility's message shows neither its kind nor which values it
    // holds: it is a request, and a value counts as there when it is not 0.
    return MessageClass{false, SenderIndexOf([message](int32_t tag, int32_t* value) {
                            *value = message->Field(tag)->IntAt(0);
                            return *value != 0;
                        })};
}

// Indexes 0 to 99 have their own counters; -1, 100 and everything else outside the range share
// m_otherCounters.
CAnswerService::Counters& CAnswerService::CountersOf(int32_t senderIndex) {
    if (senderIndex >= 0 && senderIndex < kMaxSenderIndex) return m_counters[senderIndex];
    return m_otherCounters;
}

int32_t CAnswerService::Deliver(IEsbMessage* message, IMessageService* sender) {
    if (message == nullptr) return 1;
    const MessageClass what = Classify(message);
    // The short path skips the hook, holding and fault tests because the constructor found none of
    // them in use. m_dropPastStop is tested here since it can be set after construction, and a
    // null sender must go the long way because SendBack calls it unchecked.
    if (m_plainInline && !what.registration && !m_dropPastStop && sender != nullptr) {
        CountersOf(what.senderIndex).requests.fetch_add(1);
        SendBack(message, sender, what.senderIndex, -1);
        return 0;
    }
    if (what.registration) {
        if (m_options.onRegistration) m_options.onRegistration(message);
        if (m_options.refuseRegistration) return 1;
        {
            // The last registrant wins: a later registration replaces the pointer that
            // SendRegistrationAnswer uses.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lpRegistrant = sender;
        }
        m_registrations.fetch_add(1);
        if (!m_options.answerRegistration) {
            message->Release();
            return 0;
        }
    } else {
        // A paced request the stop let go before its slot came: never sent, so never answered or counted.
        const CEsbMessage* ours = m_dropPastStop ? CEsbMessage::FromInterface(message) : nullptr;
        if (ours != nullptr && ours->PacedPastStop()) {
            message->Release();
            return 0;
        }
        if (m_options.onRequest) m_options.onRequest(message);
        // The refusal comes before the request is counted, held or queued, so the caller still
        // owns an untouched message. With refusals off the number is 0 and Refuses is false.
        if (m_faults.Refuses(m_faults.NumberDelivered())) {
            m_refused.fetch_add(1);
            return 2;
        }
        CountersOf(what.senderIndex).requests.fetch_add(1);
        if (m_options.holdAnswers) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held.push_back(Held{message, sender, what.senderIndex});
            return 0;
        }
    }
    if (!m_queues.empty()) {
        // With three queues a thread goes 0, 1, 2, 0. Every thread starts at queue 0 and advances
        // by itself, so the spread is even per thread, not across threads.
        IESBQ* queue = m_queues[t_nextWorker++ % m_queues.size()];
        return queue->Put(message, sender);
    }
    if (!what.registration && sender != nullptr && !m_faults.AnyAfterRefusal()) {
        // Answered inline with nothing to plan: handed straight back.
        SendBack(message, sender, what.senderIndex, -1);
        return 0;
    }
    Process(message, sender, what, -1);
    return 0;
}

void CAnswerService::Process(IEsbMessage* message, IMessageService* sender, MessageClass what,
                             int32_t worker) {
    // Nobody can receive an answer, so the message ends here, before it takes a number from the
    // fault counter.
    if (sender == nullptr) {
        message->Release();
        return;
    }
    if (what.registration) {
        MakeRegistrationAnswer(message);
        SleepMs(m_options.processingMs);
        // Sent directly and not through SendBack, so that registration answers stay out of the
        // per-sender figures.
        if (sender->Deliver(message, this) != 0) {
            m_registrationRefused.fetch_add(1);
            message->Release();
        }
        return;
    }

    if (!m_faults.AnyAfterRefusal()) {
        SendBack(message, sender, what.senderIndex, worker);
        return;
    }
    // The number is taken here, when processing begins. With several workers or held requests, the
    // faults therefore follow the order of processing, which may differ from the order of arrival.
    const AnswerPlan plan = m_faults.Plan(m_faults.NumberAccepted());
    if (plan.drop) {
        m_dropped.fetch_add(1);
        message->Release();
        return;
    }
    SleepMs(plan.processingMs);
    if (plan.delay) {
        m_delayed.fetch_add(1);
        SleepMs(plan.delayMs);
    }
    if (plan.misaddress) {
        m_misaddressed.fetch_add(1);
        // Only the tags change. The index read earlier is still passed to SendBack, so a request
        // from sender 4 that is answered as 1000 counts under sender 4.
        message->Field(plexa_layout::kTagAsyncSender)->PutInt(plan.misaddressIndex, 0);
        message->Field(plexa_layout::kTagSyncSender)->PutInt(plan.misaddressIndex, 0);
    }
    IEsbMessage* copy = nullptr;
    if (plan.duplicate) {
        // The copy is taken after the misaddressing, so it carries the same wrong index. If
        // creating or loading it fails, the answer goes back alone and m_duplicated stays as it
        // is.
        copy = m_lpFactory->NewMessage();
        if (copy != nullptr) {
            int32_t length = 0;
            const void* wire = message->Serialize(&length);
            if (wire == nullptr || copy->Load(wire, length) != 0) {
                copy->Release();
                copy = nullptr;
            }
        }
    }
    // Not touched after it is handed back: the client may release it at once.
    SendBack(message, sender, what.senderIndex, worker);
    if (copy != nullptr) {
        m_duplicated.fetch_add(1);
        SendBack(copy, sender, what.senderIndex, worker);
    }
}

void CAnswerService::SendBack(IEsbMessage* message, IMessageService* sender, int32_t senderIndex,
                              int32_t worker) {
    const bool accepted = sender->Deliver(message, this) == 0;
    // A refused answer still belongs to this service. After an accepted one the pointer must not
    // be used again, so the counting below works from the saved result and index.
    if (!accepted) message->Release();
    if (worker >= 0) {
        const bool inRange = senderIndex >= 0 && senderIndex < kMaxSenderIndex;
        // A worker writes only its own table, which lets Bump do without an atomic increment.
        // Callers that are not workers pass -1 and use the shared atomic counters below.
        WorkerCounts::Pair& counts =
            m_workerCounts[static_cast<size_t>(worker)]->bySender[inRange ? senderIndex : kMaxSenderIndex];
        WorkerCounts::Bump(accepted ? counts.answers : counts.refusedByClient);
        return;
    }
    Counters& counters = CountersOf(senderIndex);
    (accepted ? counters.answers : counters.refusedByClient).fetch_add(1);
}

void CAnswerService::WorkerLoop(int32_t worker) {
    IESBQ* queue = m_queues[worker];
    while (!m_stop.load()) {
        IMessageService* sender = nullptr;
        // A null message, such as the one Stop puts in, just leads back to the test of m_stop.
        IEsbMessage* message = queue->Take(40, &sender);
        // The queue carries only the message and its sender: what Deliver
        // read of it is read again here, once.
        if (message != nullptr) Process(message, sender, Classify(message), worker);
    }
}

int32_t CAnswerService::SendRegistrationAnswer() {
    IMessageService* registrant = nullptr;
    {
        // The lock covers only the read of the pointer. Deliver runs outside it, because a
        // registrant that called back into this service could need the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        registrant = m_lpRegistrant;
    }
    if (registrant == nullptr) return 1;
    IEsbMessage* answer = m_lpFactory->NewMessage();
    if (answer == nullptr) return 1;
    MakeRegistrationAnswer(answer);
    const int32_t result = registrant->Deliver(answer, this);
    if (result != 0) answer->Release();
    return result;
}

int32_t CAnswerService::AnswerHeld(int32_t count, int32_t senderIndex) {
    int32_t answered = 0;
    while (answered < count) {
        Held next{};
        {
            // Each request is removed under the lock and answered after it is let go, so Deliver
            // can add more meanwhile. With senders 4, 7, 4 held, a call for two of sender 4 takes
            // the first and third and leaves 7.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_held.begin();
            while (it != m_held.end() && senderIndex >= 0 && it->senderIndex != senderIndex) ++it;
            if (it == m_held.end()) break;
            next = *it;
            m_held.erase(it);
        }
        Process(next.message, next.sender, MessageClass{false, next.senderIndex}, -1);
        ++answered;
    }
    return answered;
}

int32_t CAnswerService::HeldCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int32_t>(m_held.size());
}

AnswerCounts CAnswerService::Counts(int32_t senderIndex) const {
    const bool inRange = senderIndex >= 0 && senderIndex < kMaxSenderIndex;
    const Counters& c = inRange ? m_counters[senderIndex] : m_otherCounters;
    AnswerCounts counts{c.requests.load(), c.answers.load(), c.refusedByClient.load()};
    // Adds the workers' answers to the inline ones; requests are counted only in Deliver and need
    // no sum. The values are read one by one, so while traffic runs they are not a snapshot of one
    // moment.
    for (const auto& worker : m_workerCounts) {
        const WorkerCounts::Pair& w = worker->bySender[inRange ? senderIndex : kMaxSenderIndex];
        counts.answers += w.answers.load(std::memory_order_relaxed);
        counts.refusedByClient += w.refusedByClient.load(std::memory_order_relaxed);
    }
    return counts;
}

AnswerCounts CAnswerService::OtherCounts() const { return Counts(-1); }

}  // namespace plexa_host
