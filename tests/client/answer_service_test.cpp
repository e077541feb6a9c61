// The answering service on its own, answering a peer that records what it gets.
#include "host/answer/answer_service.h"

#include <climits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/esb/esb_message.h"
#include "host/esb/message_factory.h"
#include "interfaces/iesb_message.h"
#include "interfaces/message_layout.h"
#include "tests/client/client_fixture.h"
#include "tests/support/stub_service.h"

namespace {

using client_test::WaitUntil;
using plexa_host::AnswerOptions;
using plexa_host::CAnswerService;

// The client side of the chain: keeps what is delivered, refuses when told.
class Peer final : public test_support::StubService {
public:
    Peer() : StubService("peer") {}
    // Returning 0 takes over the message, which is kept until ReleaseAll; returning 1 leaves it
    // with the caller and records nothing. The lock covers the whole body because several
    // answering workers may deliver at once.
    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refuse) return 1;
        // Tests look at this record, not at the message, so the results stay readable after the
        // messages are released.
        m_received.push_back(client_test::RecordOf(message));
        m_senders.insert(sender);
        m_threads.insert(std::this_thread::get_id());
        m_messages.push_back(message);
        return 0;
    }

    // Returns a copy made under the lock, so a test can walk through it while workers are still
    // delivering.
    std::vector<client_test::MessageRecord> Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }
    std::set<IMessageService*> Senders() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senders;
    }
    std::set<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    // Clearing the list keeps a second call from releasing the same messages again. The records
    // stay, so Count and Received give the same results afterwards.
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (IEsbMessage* message : m_messages) message->Release();
        m_messages.clear();
    }
    // Switched by the test thread between deliveries that are answered inline on that same thread.
    bool refuse = false;

private:
    std::mutex m_mutex;
    std::vector<client_test::MessageRecord> m_received;
    std::set<IMessageService*> m_senders;
    std::set<std::thread::id> m_threads;
    std::vector<IEsbMessage*> m_messages;
};

// A test declares its service after the fixture, so the service is destroyed first and has given
// back its queued or held requests before the messages are counted. Keep that order in new tests.
struct Fixture {
    plexa_host::CMessageFactory factory;
    Peer peer;
    // The peer's messages must go back before the count, or each answer it accepted would be
    // reported as live.
    ~Fixture() {
        peer.ReleaseAll();
        EXPECT_EQ(factory.LiveMessageCount(), 0);
    }
    // Request(12, 4, 0) puts 4 into tag 12 and sequence 0 into tag 11, both at index 0. The
    // message belongs to the caller until Deliver returns 0.
    IEsbMessage* Request(int32_t senderTag, int32_t index, int32_t sequence) {
        IEsbMessage* message = factory.NewMessage();
        message->Reset(0, 1001);
        message->Field(11)->PutInt(sequence, 0);
        message->Field(senderTag)->PutInt(index, 0);
        return message;
    }
    IEsbMessage* Registration() {
        IEsbMessage* message = factory.NewMessage();
        message->Reset(2, 2);
        message->Field(100)->PutText("svr#7", 1);
        return message;
    }
};

TEST(AnswerService, AnswersTheRegistrationAndEchoesRequests) {
    Fixture f;
    {
        CAnswerService answer(&f.factory, AnswerOptions{});
        ASSERT_EQ(answer.Deliver(f.Registration(), &f.peer), 0);
        ASSERT_EQ(answer.Deliver(f.Request(12, 4, 0), &f.peer), 0);
        ASSERT_EQ(answer.Deliver(f.Request(19, 7, 1), &f.peer), 0);
        // No wait is needed before this: with the default options the answer reaches the peer
        // inside the call to Deliver.
        const auto got = f.peer.Received();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].kind, 1);
        EXPECT_EQ(got[0].code, 2);
        EXPECT_EQ(got[0].address1, "") << "the answer is a reset message";
        EXPECT_EQ(got[0].tag3, 3);
        EXPECT_EQ(got[0].tag5, 2);
        EXPECT_EQ(got[1].tag12, 4);
        EXPECT_EQ(got[1].code, 1001);
        EXPECT_EQ(got[2].tag19, 7);
        EXPECT_EQ(got[2].tag11, 1);
        EXPECT_EQ(f.peer.Senders(), std::set<IMessageService*>{&answer});
        EXPECT_EQ(f.peer.Threads(), std::set<std::thread::id>{std::this_thread::get_id()}) << "inline";
        EXPECT_EQ(answer.Registrations(), 1u);
        EXPECT_EQ(answer.Counts(4).requests, 1u);
        EXPECT_EQ(answer.Counts(4).answers, 1u);
        EXPECT_EQ(answer.Counts(7).answers, 1u);
    }
}

// The sender a request is counted under: tag 12 before tag 19, a value only
// where index 0 holds one, and no sender when neither tag does. The workers
// read the message again after the queue and must count it the same way.
TEST(AnswerService, CountsEachRequestUnderTheSenderItNames) {
    struct Case {
        const char* what;
        int32_t async;  // value of tag 12 at index 0, or kNone
        int32_t sync;   // value of tag 19 at index 0, or kNone
        int32_t counted;
    };
    // A marker outside the sender numbers used here, since 0 has to remain a real value for the
    // "sender 0" case.
    constexpr int32_t kNone = INT32_MIN;
    const Case cases[] = {
        {"asynchronous test", 4, kNone, 4},
        {"synchronous test", kNone, 7, 7},
        {"both tags: the asynchronous one", 2, 5, 2},
        {"sender 0 is a sender", 0, 9, 0},
        {"neither tag", kNone, kNone, plexa_layout::kNoSender},
    };
    // Each case runs twice: with 0 workers the answer is given inline, with 2 the request first
    // passes through the queue.
    for (int32_t workers : {0, 2}) {
        for (const Case& c : cases) {
            // A new fixture and service for each combination, so the counts expected below start
            // from zero.
            Fixture f;
            AnswerOptions options;
            options.workers = workers;
            CAnswerService answer(&f.factory, options);
            IEsbMessage* request = f.factory.NewMessage();
            request->Reset(plexa_layout::kKindRequest, 1001);
            if (c.async != kNone) request->Field(plexa_layout::kTagAsyncSender)->PutInt(c.async, 0);
            if (c.sync != kNone) request->Field(plexa_layout::kTagSyncSender)->PutInt(c.sync, 0);
            // A value at another index names nobody.
            request->Field(plexa_layout::kTagSyncSender)->PutInt(55, 1);
            ASSERT_EQ(answer.Deliver(request, &f.peer), 0);
            ASSERT_TRUE(WaitUntil([&] { return f.peer.Count() == 1; })) << c.what;
            // The peer's count rises inside its Deliver, before the service sees the result.
            // Stopping first lets the worker finish its own counting before the counts are read.
            answer.Stop();
            const plexa_host::AnswerCounts counts =
                c.counted == plexa_layout::kNoSender ? answer.OtherCounts() : answer.Counts(c.counted);
            EXPECT_EQ(counts.requests, 1u) << c.what << ", workers " << workers;
            EXPECT_EQ(counts.answers, 1u) << c.what << ", workers " << workers;
        }
    }
}

TEST(AnswerService, SendRegistrationAnswerGoesToTheLastRegistrant) {
    Fixture f;
    CAnswerService answer(&f.factory, AnswerOptions{});
    EXPECT_NE(answer.SendRegistrationAnswer(), 0) << "nobody registered yet";
    ASSERT_EQ(answer.Deliver(f.Registration(), &f.peer), 0);
    ASSERT_EQ(answer.SendRegistrationAnswer(), 0);
    // The peer's refusal has to come back as a nonzero result, and as nothing is recorded for it,
    // only two messages are found below.
    f.peer.refuse = true;
    EXPECT_NE(answer.SendRegistrationAnswer(), 0);
    f.peer.refuse = false;
    const auto got = f.peer.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].tag3, 3);
    EXPECT_EQ(got[1].tag5, 2);
}

TEST(AnswerService, CountedFaultsFallOnTheSameRequestsEveryRun) {
    // The second run uses a new service with the same options and must meet the same literal
    // lists, so the faults may depend only on the order of the requests.
    for (int run = 0; run < 2; ++run) {
        Fixture f;
        AnswerOptions options;
        options.refuseEvery = 3;
        options.dropEvery = 4;
        options.duplicateEvery = 5;
        options.misaddressEvery = 2;
        options.misaddressIndex = -1;
        options.delayEvery = 3;
        // Delays are counted but take no time, which keeps the test quick.
        options.delayMs = 0;
        CAnswerService answer(&f.factory, options);
        std::vector<int32_t> results;
        // n is both the number of the delivery and the sequence in tag 11, so the peer's records
        // tell which request each answer belongs to.
        for (int32_t n = 1; n <= 12; ++n) {
            IEsbMessage* request = f.Request(12, 0, n);
            const int32_t result = answer.Deliver(request, &f.peer);
            // A refused request still belongs to the caller. Without this release the fixture
            // would find four live messages at the end of the run.
            if (result != 0) request->Release();
            results.push_back(result);
        }
        // Refused: deliveries 3, 6, 9, 12. Accepted in order: 1 2 4 5 7 8 10 11.
        EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 2}));
        // Accepted requests 1 to 8 carry sequences 1, 2, 4, 5, 7, 8, 10 and 11. Dropping the 4th
        // and 8th removes 5 and 11, duplicating the 5th gives 7 twice, and misaddressing the 2nd
        // and 6th puts -1 on 2 and 8.
        std::vector<int32_t> sequence;
        std::vector<int32_t> index;
        for (const auto& r : f.peer.Received()) {
            sequence.push_back(r.tag11);
            index.push_back(r.tag12);
        }
        // Of the accepted (1..8): 4 and 8 dropped, 5 duplicated, 2 and 6 misaddressed.
        EXPECT_EQ(sequence, (std::vector<int32_t>{1, 2, 4, 7, 7, 8, 10}));
        EXPECT_EQ(index, (std::vector<int32_t>{0, -1, 0, 0, 0, -1, 0}));
        EXPECT_EQ(answer.RefusedByService(), 4u);
        EXPECT_EQ(answer.Dropped(), 2u);
        // A dropped request meets no later fault: 3 and 6 delayed, 2 and 6 misaddressed.
        EXPECT_EQ(answer.Delayed(), 2u);
        EXPECT_EQ(answer.Misaddressed(), 2u);
        EXPECT_EQ(answer.Duplicated(), 1u);
        EXPECT_EQ(answer.Counts(0).requests, 8u);
        // Eight accepted, less two dropped, plus one duplicate gives seven. Misaddressed answers
        // still count under the sender named in the request.
        EXPECT_EQ(answer.Counts(0).answers, 7u);
    }
}

TEST(AnswerService, SeedShiftsTheFaults) {
    Fixture f;
    AnswerOptions options;
    options.refuseEvery = 3;
    options.seed = 1;
    CAnswerService answer(&f.factory, options);
    std::vector<int32_t> results;
    for (int32_t n = 1; n <= 6; ++n) {
        IEsbMessage* request = f.Request(12, 0, n);
        const int32_t result = answer.Deliver(request, &f.peer);
        if (result != 0) request->Release();
        // Keeps only whether the delivery was refused, as 1 or 0, not the result code that the
        // test above compares.
        results.push_back(result != 0);
    }
    // Without a seed, deliveries 3 and 6 would be refused. Seed 1 moves that one earlier, to 2 and
    // 5.
    EXPECT_EQ(results, (std::vector<int32_t>{0, 1, 0, 0, 1, 0}));
}

TEST(AnswerService, RefusedAnswersAreCountedAndReleased) {
    Fixture f;
    CAnswerService answer(&f.factory, AnswerOptions{});
    f.peer.refuse = true;
    // Deliver still returns 0 here: the service accepted the request, and the peer's refusal of
    // the answer shows only in the counters.
    ASSERT_EQ(answer.Deliver(f.Request(12, 2, 0), &f.peer), 0);
    ASSERT_EQ(answer.Deliver(f.Registration(), &f.peer), 0);
    EXPECT_EQ(answer.Counts(2).refusedByClient, 1u);
    EXPECT_EQ(answer.RegistrationsRefusedByClient(), 1u);
    // Checked while the service is still alive, so refused answers must be released at once and
    // not only when it is destroyed.
    EXPECT_EQ(f.factory.LiveMessageCount(), 0);
}

TEST(AnswerService, WorkersAnswerOnTheirOwnThreads) {
    Fixture f;
    {
        AnswerOptions options;
        options.workers = 3;
        options.processingMs = 1;
        CAnswerService answer(&f.factory, options);
        // Over n = 0 to 29, senders 0 and 1 get eight requests each and senders 2 and 3 get seven,
        // hence the 8 expected for sender 0 below.
        for (int32_t n = 0; n < 30; ++n) ASSERT_EQ(answer.Deliver(f.Request(19, n % 4, n), &f.peer), 0);
        ASSERT_TRUE(WaitUntil([&] { return f.peer.Count() == 30; }));
        EXPECT_EQ(f.peer.Threads().count(std::this_thread::get_id()), 0u);
        // An upper limit only, because a quick worker may take several requests and leave another
        // with none.
        EXPECT_LE(f.peer.Threads().size(), 3u);
        answer.Stop();
        EXPECT_EQ(answer.Counts(0).answers, 8u);
    }
}

TEST(AnswerService, StopReturnsQueuedRequestsUnanswered) {
    Fixture f;
    AnswerOptions options;
    options.workers = 1;
    // One worker at 20 ms a request would need about 400 ms for all twenty, so the Stop that
    // follows at once finds most of them still queued.
    options.processingMs = 20;
    CAnswerService answer(&f.factory, options);
    for (int32_t n = 0; n < 20; ++n) ASSERT_EQ(answer.Deliver(f.Request(12, 0, n), &f.peer), 0);
    answer.Stop();
    EXPECT_LT(f.peer.Count(), 20u);
    // The rest goes back to the factory with the queue (checked by the fixture).
}

TEST(AnswerService, HeldRequestsGoWhenLetGo) {
    Fixture f;
    AnswerOptions options;
    options.holdAnswers = true;
    CAnswerService answer(&f.factory, options);
    // Requests 0 and 2 name sender 0, requests 1 and 3 name sender 1.
    for (int32_t n = 0; n < 4; ++n) ASSERT_EQ(answer.Deliver(f.Request(12, n % 2, n), &f.peer), 0);
    EXPECT_EQ(answer.HeldCount(), 4);
    EXPECT_EQ(f.peer.Count(), 0u);
    // Asks for up to five answers for sender 1. Only two are held, and the result is the number
    // sent, not the number asked for.
    EXPECT_EQ(answer.AnswerHeld(5, 1), 2);
    // With no sender given, the oldest request still held goes first, which is 0. Request 2 is the
    // one that remains.
    EXPECT_EQ(answer.AnswerHeld(1), 1);
    const auto got = f.peer.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].tag11, 1);
    EXPECT_EQ(got[1].tag11, 3);
    EXPECT_EQ(got[2].tag11, 0);
    EXPECT_EQ(answer.HeldCount(), 1);  // released with the service
}

}  // namespace
