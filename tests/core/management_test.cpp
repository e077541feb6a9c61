// The management registry, asked through the manager facet as the host asks
// it, with the host's real request and answer records; answers are checked
// by unpacking the packed bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "Class/facets.h"
#include "Class/service_impl.h"
#include "host/esb/message_factory.h"
#include "host/pack/management_record.h"
#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"
#include "tests/core/core_env.h"
#include "tests/core/core_fakes.h"

namespace {

using core_env::ConfigNodes;
using plexa_host::RecordPacker;
using plexa_host::RecordUnpacker;

// The two counts come from the packer itself, so a test can tell that a handler put nothing
// without relying on the unpacked record.
struct Answer {
    int32_t result = 0;
    size_t fieldsPut = 0;  // what reached the packer, before any unpacking
    size_t valuesPut = 0;
    std::unique_ptr<RecordUnpacker> record;
};

// One full round trip: it builds a request holding the function number, sends it through the
// manager facet, and loads the packed bytes into a fresh unpacker. Even an answer with nothing in
// it must load. The checks are EXPECT because googletest's ASSERT macros need a function that
// returns void.
Answer Ask(CMessageServiceImpl& service, int32_t functionId) {
    RecordUnpacker request;
    EXPECT_EQ(plexa_host::MakeManagementRequest(functionId, &request), 0);
    RecordPacker packer;
    Answer answer;
    answer.result = service.m_lpMgr->HandleManagement(&request, &packer, nullptr);
    answer.fieldsPut = packer.FieldCount();
    answer.valuesPut = packer.ValueCount();
    answer.record = std::make_unique<RecordUnpacker>();
    EXPECT_EQ(answer.record->Load(packer.Data(), static_cast<size_t>(packer.Size())), 0);
    return answer;
}

// Checks the names in order and one common declaration for all columns: type 'S', width 255, scale
// 4. Number columns are declared 'S' too, while their values carry the type 'I'. A wrong column
// count leaves only this helper, and the calling test goes on.
void ExpectFields(const RecordUnpacker& record, const std::vector<std::string>& names) {
    ASSERT_EQ(record.FieldCount(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const RecordUnpacker::Field* field = record.FieldAt(i);
        EXPECT_EQ(field->name, names[i]);
        EXPECT_EQ(field->type, 'S') << field->name;
        EXPECT_EQ(field->width, 255) << field->name;
        EXPECT_EQ(field->scale, 4) << field->name;
    }
}

// The list has one row for each registered function in the order of the numbers, and it includes
// itself as number 0.
TEST(ManagementTest, FunctionListNamesTheBuiltInFunctions) {
    CMessageServiceImpl service;
    const Answer answer = Ask(service, 0);
    EXPECT_EQ(answer.result, 0);
    const RecordUnpacker& record = *answer.record;
    ExpectFields(record, {"function_id", "function_name"});
    ASSERT_EQ(record.RowCount(), 2u);
    for (size_t row = 0; row < 2; ++row) {
        EXPECT_EQ(record.ValueType(row, 0), 'I') << "numbers are put as integers";
        EXPECT_EQ(record.ValueType(row, 1), 'S');
    }
    EXPECT_EQ(record.Int(0, "function_id"), 0);
    EXPECT_EQ(record.Text(0, "function_name"), "mf_GetFuncList");
    EXPECT_EQ(record.Int(1, "function_id"), 1);
    EXPECT_EQ(record.Text(1, "function_name"), "GetMsgsInQ");
}

// A derived service with functions of its own, registered after the base's.
class ExtendedService : public CMessageServiceImpl {
public:
    // The base constructor has already run and taken numbers 0 and 1, so Echo becomes 2 and the
    // entry without a handler becomes 3.
    ExtendedService() {
        RegisterFunction(&Echo, "Echo");
        RegisterFunction(nullptr, "Nothing");
    }

    // A handler is a plain function pointer, hence static, and it gets the service as an argument.
    // The value depends on the request, 2 * 10 = 20, and the result 55 can be confused neither
    // with success nor with the -1 for an unknown number.
    static int32_t Echo(CMessageServiceImpl* service, IRecordUnpacker* request, IRecordPacker* answer) {
        seenService = service;
        seenRequest = request;
        answer->DeclareField("value", 'I', 255, 4);
        answer->PutInt(request->IntByName("function_id") * 10);
        return 55;
    }

    // Static, so these are shared by all instances and keep the values of the latest Echo call.
    static inline CMessageServiceImpl* seenService = nullptr;
    static inline IRecordUnpacker* seenRequest = nullptr;
};

TEST(ManagementTest, DerivedFunctionsAreNumberedOnAndCalledWithTheService) {
    ExtendedService service;
    // The next free number: two built-in functions plus the two of the derived class.
    EXPECT_EQ(service.m_nNextFuncNo, 4u);
    const Answer list = Ask(service, 0);
    ASSERT_EQ(list.record->RowCount(), 4u);
    EXPECT_EQ(list.record->Int(2, "function_id"), 2);
    EXPECT_EQ(list.record->Text(2, "function_name"), "Echo");
    EXPECT_EQ(list.record->Int(3, "function_id"), 3);
    EXPECT_EQ(list.record->Text(3, "function_name"), "Nothing");

    const Answer echo = Ask(service, 2);
    EXPECT_EQ(echo.result, 55) << "the handler's result comes back unchanged";
    EXPECT_EQ(ExtendedService::seenService, &service);
    // Only compared with null, since the request was a local of Ask and no longer exists here.
    EXPECT_NE(ExtendedService::seenRequest, nullptr);
    ASSERT_EQ(echo.record->RowCount(), 1u);
    EXPECT_EQ(echo.record->Int(0, "value"), 20);

    const Answer nothing = Ask(service, 3);
    EXPECT_EQ(nothing.result, -1) << "a registered name without a handler answers nothing";
    EXPECT_EQ(nothing.fieldsPut + nothing.valuesPut, 0u);
}

// Number 2 is the first one past the built-in functions. The negative and extreme values check
// that the lookup neither wraps around nor reads out of range.
TEST(ManagementTest, UnknownNumbersAnswerMinusOneAndLeaveTheAnswerUntouched) {
    CMessageServiceImpl service;
    for (int32_t id : {2, 7, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("function_id " + std::to_string(id));
        const Answer answer = Ask(service, id);
        EXPECT_EQ(answer.result, -1);
        EXPECT_EQ(answer.fieldsPut, 0u);
        EXPECT_EQ(answer.valuesPut, 0u);
    }
    // Nothing but the number was asked of the request, nothing at all of the answer.
    core_fakes::FixedRequest request(7);
    core_fakes::CallLogPacker answer;
    EXPECT_EQ(service.HandleManagement(&request, &answer, nullptr), -1);
    // Comparing the whole list proves that function_id was asked for exactly once and no other
    // field was read.
    EXPECT_EQ(request.names, std::vector<std::string>{"function_id"});
    EXPECT_TRUE(answer.log.empty());
}

class QueueFiguresTest : public ::testing::Test {
protected:
    // Runs after the test body, when the service declared there is already destroyed. Live counts
    // of 0 therefore show that it gave back all messages and queues, including those still waiting
    // at its end.
    void TearDown() override {
        EXPECT_EQ(factory.LiveMessageCount(), 0);
        EXPECT_EQ(factory.LiveQueueCount(), 0);
    }
    plexa_host::CMessageFactory factory;
    core_fakes::RecordingNeighbour sender;
};

TEST_F(QueueFiguresTest, OneRowPerQueueInIndexOrder) {
    ConfigNodes config(core_env::WithThreads("3"));
    CMessageServiceImpl service;
    core_env::Inject(service, config, &factory);
    ASSERT_EQ(service.Initialise(), 0);
    // Queues 1, 2, 0, 1, 2 in turn.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(service.Deliver(factory.NewMessage(), &sender), 0);

    Answer answer = Ask(service, 1);
    EXPECT_EQ(answer.result, 0);
    ExpectFields(*answer.record, {"MsgInQ", "MaxMsgInQ", "DealedMsgs"});
    ASSERT_EQ(answer.record->RowCount(), 3u);
    // That order leaves one message in queue 0 and two each in queues 1 and 2. No worker runs yet,
    // so the peak equals the present count and nothing has been taken.
    const int32_t queued[3] = {1, 2, 2};
    for (size_t row = 0; row < 3; ++row) {
        SCOPED_TRACE("queue " + std::to_string(row));
        for (size_t position = 0; position < 3; ++position) {
            EXPECT_EQ(answer.record->ValueType(row, position), 'I');
        }
        EXPECT_EQ(answer.record->Int(row, "MsgInQ"), queued[row]);
        EXPECT_EQ(answer.record->Int(row, "MaxMsgInQ"), queued[row]);
        EXPECT_EQ(answer.record->Int(row, "DealedMsgs"), 0);
    }

    // The workers take everything: counts drop, peaks stay, taken counts grow.
    service.Start();
    // The workers run on their own time, so the test polls, and the limit turns a stalled worker
    // into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Adds up the taken counts of all three queues; the wait ends once all 5 messages are gone.
    auto taken = [&] {
        int32_t sum = 0;
        for (int q = 0; q < 3; ++q) sum += service.m_lpQueues[q]->DoneCount();
        return sum;
    };
    while (taken() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    answer = Ask(service, 1);
    ASSERT_EQ(answer.record->RowCount(), 3u);
    for (size_t row = 0; row < 3; ++row) {
        SCOPED_TRACE("queue " + std::to_string(row));
        EXPECT_EQ(answer.record->Int(row, "MsgInQ"), 0);
        EXPECT_EQ(answer.record->Int(row, "MaxMsgInQ"), queued[row]);
        EXPECT_EQ(answer.record->Int(row, "DealedMsgs"), queued[row]);
    }
    // Stop is captured to keep its output out of the test log; the text itself is not checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(service.Stop(), 0);
    testing::internal::GetCapturedStdout();
}

// Both cases end without queues, but in the second m_nThreadNum still says 3, so a handler going
// by the count would walk a null array. The columns are declared even when no row follows.
TEST_F(QueueFiguresTest, NoQueueNoRow) {
    struct NoQueueCase {
        const char* what;
        const char* threads;
        bool injectFactory;
    };
    for (const NoQueueCase& c : {NoQueueCase{"negative thread_num", "-2", true},
                                 NoQueueCase{"failed Initialise with a configured count", "3", false}}) {
        SCOPED_TRACE(c.what);
        ConfigNodes config(core_env::WithThreads(c.threads));
        CMessageServiceImpl service;
        core_env::Inject(service, config, c.injectFactory ? &factory : nullptr);
        testing::internal::CaptureStderr();
        // The result is ignored because the cases differ: a negative count succeeds with 0, a
        // missing factory gives 1.
        service.Initialise();
        testing::internal::GetCapturedStderr();
        const Answer answer = Ask(service, 1);
        EXPECT_EQ(answer.result, 0);
        ExpectFields(*answer.record, {"MsgInQ", "MaxMsgInQ", "DealedMsgs"});
        EXPECT_EQ(answer.record->RowCount(), 0u);
    }
}

}  // namespace
