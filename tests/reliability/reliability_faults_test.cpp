// Every test mode of the module through every fault of the host side: no
// crash, no hang, no leak, and the figures of both ends agree.
#include <string>
#include <tuple>
#include <vector>

#include "tests/reliability/reliability_chain.h"

namespace reliability {
namespace {

enum class Mode { Async, Sync, Bench };
enum class Fault {
    None,
    NoMessage,
    RefusedPut,
    Refuse,
    Drop,
    Duplicate,
    Delay,
    MisaddressHigh,
    MisaddressNegative
};

constexpr uint32_t kEvery = 5;

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Async:
            return "Async";
        case Mode::Sync:
            return "Sync";
        case Mode::Bench:
            return "Bench";
    }
    return "?";
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "NoFault";
        case Fault::NoMessage:
            return "FactoryGivesNoMessage";
        case Fault::RefusedPut:
            return "QueueRefusesPut";
        case Fault::Refuse:
            return "AnswerRefuses";
        case Fault::Drop:
            return "AnswerDrops";
        case Fault::Duplicate:
            return "AnswerDuplicates";
        case Fault::Delay:
            return "AnswerDelays";
        case Fault::MisaddressHigh:
            return "MisaddressedBeyondSenders";
        case Fault::MisaddressNegative:
            return "MisaddressedNegative";
    }
    return "?";
}

std::string ArgsOf(Mode mode) {
    const char* flag = mode == Mode::Async ? "0" : mode == Mode::Bench ? "1" : "2";
    return std::string("thread_num=\"2\" sendthread_num=\"2\" send_flag=\"") + flag +
           "\" send_num=\"100\" transfer_num=\"40\" wait_num=\"20\" pack_size=\"16\" sleeptime=\"0\""
           " reg_wait_time=\"0\" synprint_count=\"50\"";
}

void Apply(Fault fault, plexa_host::AnswerOptions* answer, ChainFaults* chain) {
    switch (fault) {
        case Fault::None:
            break;
        case Fault::NoMessage:
            chain->noMessageEvery = kEvery;
            break;
        case Fault::RefusedPut:
            chain->refusePutEvery = kEvery;
            break;
        case Fault::Refuse:
            answer->refuseEvery = kEvery;
            break;
        case Fault::Drop:
            answer->dropEvery = kEvery;
            break;
        case Fault::Duplicate:
            answer->duplicateEvery = kEvery;
            break;
        case Fault::Delay:
            answer->delayEvery = kEvery;
            answer->delayMs = 3;
            break;
        case Fault::MisaddressHigh:
            answer->misaddressEvery = kEvery;
            answer->misaddressIndex = 1000;
            break;
        case Fault::MisaddressNegative:
            answer->misaddressEvery = kEvery;
            answer->misaddressIndex = -1;
            break;
    }
}

// Faults after which an answer never reaches the sender that waits for it.
bool LosesAnswers(Fault fault) {
    return fault == Fault::Drop || fault == Fault::RefusedPut || fault == Fault::MisaddressHigh ||
           fault == Fault::MisaddressNegative;
}

// Inline answers come back on the sender's own thread inside Forward; on
// workers they come from other threads, concurrently with the sending.
enum class Answering { Inline, Workers };

// What the answering service took in and sent back agrees: every accepted
// request is dropped or answered (once more when duplicated), and every
// answer is taken or refused by the client's queues.
bool Balanced(const plexa_host::AnswerCounts& totals, uint64_t dropped, Fault fault) {
    const uint64_t copies = fault == Fault::Duplicate ? totals.requests / kEvery : 0;
    return totals.answers + totals.refusedByClient == totals.requests - dropped + copies;
}

using FaultCase = std::tuple<Mode, Fault, Answering>;

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, RunsStopsAndAccountsForEveryMessage) {
    const Mode mode = std::get<0>(GetParam());
    const Fault fault = std::get<1>(GetParam());
    const Answering answering = std::get<2>(GetParam());
    StdoutCapture console;
    const int threadsBefore = ThreadCount();
    const int filesBefore = OpenFileCount();

    plexa_host::AnswerOptions answer;
    ChainFaults faults;
    Apply(fault, &answer, &faults);
    if (answering == Answering::Workers) answer.workers = 2;
    int64_t failedNewMessages = 0;
    int64_t liveAfter = -1;
    int32_t livePackers = -1;
    uint64_t requests = 0, answers = 0, refusedByClient = 0, refusedByService = 0, dropped = 0;
    uint64_t registrations = 0;
    int64_t refusedPuts = 0;
    {
        ModuleChain chain(ArgsOf(mode), answer, faults);
        ASSERT_TRUE(chain.Created());
        chain.Start();
        if (mode == Mode::Bench) {
            EXPECT_TRUE(WaitUntil([&] { return console.CountLines(IsEsbReport) >= 2; }))
                << "no benchmark report";
        } else {
            // Enough traffic, or none any more: a fault that loses answers stalls the senders.
            uint64_t last = 0;
            int still = 0;
            EXPECT_TRUE(WaitUntil([&] {
                const uint64_t now = chain.Totals().requests;
                still = now == last ? still + 1 : 0;
                last = now;
                return now >= 300 || (now > 0 && still >= 300);
            })) << "no request reached the answering service";
        }
        const double stopMs = chain.Stop();
        EXPECT_LT(stopMs, 10000.0) << "the stop took " << stopMs << " ms";
        // The senders have ended; answers still on the answering side's queues
        // go back to the stopped client's queues, which still take them.
        EXPECT_TRUE(WaitUntil([&] { return Balanced(chain.Totals(), chain.Answer().Dropped(), fault); }))
            << "the answering side never finished what it accepted";
        chain.End();

        const ModuleChain::AnswerFinal& final = chain.Final();
        requests = final.totals.requests;
        answers = final.totals.answers;
        refusedByClient = final.totals.refusedByClient;
        refusedByService = final.refusedByService;
        dropped = final.dropped;
        registrations = final.registrations;
        refusedPuts = chain.RefusedPuts();
        failedNewMessages = chain.Factory().FailedNewMessages();
        liveAfter = chain.Factory().LiveMessageCount();
        livePackers = chain.Packs().LivePackers();
    }
    // Counted while the capture still runs: its thread and pipe were there before too.
    EXPECT_TRUE(ThreadsBackTo(threadsBefore))
        << ThreadCount() << " threads, " << threadsBefore << " before: threads left running";
    EXPECT_EQ(OpenFileCount(), filesBefore) << "files left open";
    console.Stop();

    EXPECT_EQ(liveAfter, 0) << "messages left alive";
    EXPECT_EQ(livePackers, 0) << "packers not handed back";
    EXPECT_EQ(registrations, 1u);

    const size_t transferErrors = console.CountExact("TransferMsg err");
    if (mode == Mode::Bench) {
        EXPECT_EQ(requests, 0u) << "the benchmark sends nothing down the chain";
        EXPECT_EQ(transferErrors, 0u);
        return;
    }
    EXPECT_GT(requests, 0u);
    // Every refusal of the answering service is the client's "TransferMsg err".
    EXPECT_EQ(transferErrors, refusedByService);
    const uint64_t copies = fault == Fault::Duplicate ? requests / kEvery : 0;
    EXPECT_EQ(answers + refusedByClient, requests - dropped + copies);
    EXPECT_EQ(static_cast<int64_t>(refusedByClient), refusedPuts);
    if (fault == Fault::Drop) {
        EXPECT_GT(dropped, 0u);
    }
    if (fault == Fault::Refuse) {
        EXPECT_GT(refusedByService, 0u);
    }
    if (fault == Fault::RefusedPut) {
        EXPECT_GT(refusedPuts, 0);
    }
    if (fault == Fault::NoMessage) {
        EXPECT_GT(failedNewMessages, 0);
    }

    if (mode == Mode::Async) {
        // Only duplicated answers can come past a round's count.
        if (fault != Fault::Duplicate) {
            EXPECT_EQ(console.CountExact("err"), 0u);
        }
        // Faults that lose no answer leave the rounds running to their end.
        if (!LosesAnswers(fault)) {
            EXPECT_GT(console.CountLines(IsRoundLine), 0u);
        }
    } else if (!LosesAnswers(fault)) {
        EXPECT_GT(console.CountLines(IsSyncReport), 0u);
    }
}

std::vector<FaultCase> AllCases() {
    const Fault faults[] = {Fault::None,   Fault::NoMessage,      Fault::RefusedPut,
                            Fault::Refuse, Fault::Drop,           Fault::Duplicate,
                            Fault::Delay,  Fault::MisaddressHigh, Fault::MisaddressNegative};
    std::vector<FaultCase> cases;
    for (Mode mode : {Mode::Async, Mode::Sync, Mode::Bench}) {
        for (Fault fault : faults) {
            cases.emplace_back(mode, fault, Answering::Inline);
            // The benchmark sends nothing an answering side could treat differently.
            if (mode != Mode::Bench) cases.emplace_back(mode, fault, Answering::Workers);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllModesAllFaults, FaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(ModeName(std::get<0>(info.param))) + "_" +
                                    FaultName(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == Answering::Workers ? "_OnWorkers"
                                                                                   : "_Inline");
                         });

}  // namespace
}  // namespace reliability
