// Initialise: the configuration number rule, the identity texts, the
// precondition reports on standard error, and the worker set it builds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "Class/service_impl.h"
#include "Class/service_thread.h"
#include "common/config_number.h"
#include "host/esb/esb_queue.h"
#include "host/esb/message_factory.h"
#include "common/config_number.h"
#include "tests/core/core_env.h"
#include "tests/core/core_fakes.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through the two macros tested above, while Clang is asked through
// __has_feature. That question sits in a nested #if because a preprocessor without __has_feature
// could not parse the call.
#define PLEXA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLEXA_SANITIZED 1
#endif
#endif

namespace {

using core_env::Attrs;
using core_env::ConfigNodes;
using core_env::ConfigSpec;

// The rule skips leading white space, takes at most one sign, then reads digits up to the first
// other character. Without a digit the value is 0, so "+-3" and "- 5" give 0, and "0x10" gives 0
// because reading stops at the x. Values outside int32_t stick to the nearer limit: 2147483648
// becomes 2147483647.
TEST(ConfigNumberTest, ReadsTheLeadingDecimalNumberClamped) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {" 12abc", 12},
        {"-5", -5},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"0x10", 0},
        {"\t\n 42", 42},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-", 0},
        {"+-3", 0},
        {"- 5", 0},
        {"007", 7},
        {"12 34", 12},
        {"99999999999999999999999", INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PLEXA2::ParseConfigNumber(c.text), c.value) << "\"" << c.text << "\"";
    }
    // A null text is accepted and counts as 0, the same as an empty one.
    EXPECT_EQ(PLEXA2::ParseConfigNumber(nullptr), 0);
}

// The tests compare these reports as whole strings, including the line number and the closing
// newline, so a report that names another number fails them.
const char kPubReport[] = "Assertion failed: m_lpCoPub, file Class/service_impl, line 388\n";
const char kPluginReport[] = "Assertion failed: m_lpConfig, file Class/service_impl, line 389\n";
const char kAppNameReport[] = "Assertion failed: lpValue, file Class/service_impl, line 404\n";
const char kAppIdReport[] = "Assertion failed: lpID, file Class/service_impl, line 405\n";
const char kSvrNameReport[] = "Assertion failed: lpValue, file Class/service_impl, line 430\n";
const char kSvrIdReport[] = "Assertion failed: lpID, file Class/service_impl, line 431\n";
const char kFactoryReport[] = "Assertion failed: m_lpMsgFactory, file Class/service_impl, line 484\n";

// Works on its own copy, so the caller's list stays as it was. Only the first entry with the name
// goes, and the loop must end there because erase invalidates the iterator. A name that is not in
// the list gives back an unchanged copy.
Attrs Without(Attrs attrs, const std::string& name) {
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
        if (it->first == name) {
            attrs.erase(it);
            break;
        }
    }
    return attrs;
}

// Holds the return value of one Initialise call together with everything that call wrote to
// standard error.
struct Outcome {
    int32_t result;
    std::string reports;
};

// The capture brackets just the one call, so reports of an earlier run never mix in. It must be
// ended each time, because googletest allows only one standard error capture at once.
Outcome RunInitialise(CMessageServiceImpl& service) {
    testing::internal::CaptureStderr();
    const int32_t result = service.Initialise();
    return {result, testing::internal::GetCapturedStderr()};
}

// One way to make Initialise fail. The flags say what is injected, missingAttrs is taken out of
// the AppInfo attributes, and reports is the complete expected text in the order of the checks.
struct FailureCase {
    const char* what;
    bool injectPub;
    bool injectPlugin;
    bool injectFactory;
    bool hasAppInfo;
    std::vector<const char*> missingAttrs;
    std::string reports;
    // Expected identities, compared only when both configuration nodes are injected. A half with a
    // missing name or ID is expected to be empty, not partly filled.
    const char* appIdentity;
    const char* svrIdentity;
};

// A failed check does not always end the run at once. With nothing injected both node reports
// appear, and without AppName the server half is still built as "svr#5678" although the result is
// 1. Without AppName and SvrID one report comes from each half. A missing AppInfo fails with no
// report at all.
TEST(InitialiseTest, FailedChecksReportTheirLineAndLeaveNoWorkerSet) {
    const std::string both = std::string(kPubReport) + kPluginReport;
    const FailureCase cases[] = {
        {"nothing injected", false, false, false, true, {}, both, "", ""},
        {"no public node", false, true, true, true, {}, kPubReport, "", ""},
        {"no plug-in node", true, false, true, true, {}, kPluginReport, "", ""},
        {"no AppInfo", true, true, true, false, {}, "", "", ""},
        {"no AppName", true, true, true, true, {"AppName"}, kAppNameReport, "", "svr#5678"},
        {"no AppID", true, true, true, true, {"AppID"}, kAppIdReport, "", "svr#5678"},
        {"no AppName, no AppID",
         true,
         true,
         true,
         true,
         {"AppName", "AppID"},
         std::string(kAppNameReport) + kAppIdReport,
         "",
         "svr#5678"},
        {"no SvrName", true, true, true, true, {"SvrName"}, kSvrNameReport, "app#1234", ""},
        {"no SvrID", true, true, true, true, {"SvrID"}, kSvrIdReport, "app#1234", ""},
        {"no SvrName, no SvrID",
         true,
         true,
         true,
         true,
         {"SvrName", "SvrID"},
         std::string(kSvrNameReport) + kSvrIdReport,
         "app#1234",
         ""},
        {"no AppName, no SvrID",
         true,
         true,
         true,
         true,
         {"AppName", "SvrID"},
         std::string(kAppNameReport) + kSvrIdReport,
         "",
         ""},
        {"no message factory", true, true, false, true, {}, kFactoryReport, "app#1234", "svr#5678"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        plexa_host::CMessageFactory factory;
        // Two workers are configured, so the null arrays checked at the end come from the failure
        // and not from a count that asks for none.
        ConfigSpec setup = core_env::WithThreads("2");
        setup.hasAppInfo = c.hasAppInfo;
        // Each pass removes one more name from what the pass before left.
        for (const char* name : c.missingAttrs) setup.appInfo = Without(setup.appInfo, name);
        ConfigNodes nodes(setup);
        CMessageServiceImpl service;
        // Texts of an earlier run must not survive a failed one.
        std::snprintf(service.m_szAppIdentity, sizeof(service.m_szAppIdentity), "stale");
        std::snprintf(service.m_szSvrIdentity, sizeof(service.m_szSvrIdentity), "stale");
        // The nodes and the factory are injected one by one here, since each case leaves out a
        // different one.
        if (c.injectPub) service.m_lpIoC->SetConfigNode("pub", nodes.Pub(), nullptr);
        if (c.injectPlugin) service.m_lpIoC->SetConfigNode("plugin", nodes.Plugin(), nullptr);
        if (c.injectFactory)
            service.m_lpIoC->SetDependency("com.orvane.plexa.esbmessagefactory", &factory, nullptr);

        const Outcome outcome = RunInitialise(service);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.reports, c.reports);
        // The first three cases lack a node and are skipped here, so the empty identities in their
        // table rows state nothing about the fields.
        if (c.injectPub && c.injectPlugin) {
            EXPECT_STREQ(service.m_szAppIdentity, c.appIdentity);
            EXPECT_STREQ(service.m_szSvrIdentity, c.svrIdentity);
        }
        // A failed run must leave all three array pointers null, whichever check stopped it.
        EXPECT_EQ(service.m_lpThreads, nullptr);
        EXPECT_EQ(service.m_lpHandles, nullptr);
        EXPECT_EQ(service.m_lpQueues, nullptr);
        EXPECT_EQ(factory.LiveQueueCount(), 0);
    }
}

// The factory is checked after thread_num has been read. The failed run therefore leaves a count
// of 4 beside a null queue array, and code that walks the queues cannot go by m_nThreadNum alone.
TEST(InitialiseTest, MissingFactoryKeepsTheConfiguredCount) {
    ConfigNodes nodes(core_env::WithThreads("4"));
    CMessageServiceImpl service;
    core_env::Inject(service, nodes, nullptr);
    const Outcome outcome = RunInitialise(service);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reports, kFactoryReport);
    EXPECT_EQ(service.m_nThreadNum, 4);
    EXPECT_EQ(service.m_lpQueues, nullptr);
}

// The application name is cut at 32 characters, the server name at 256 and each ID at 4, joined by
// '#'. The longest texts are thus 32 + 1 + 4 = 37 and 256 + 1 + 4 = 261 characters, and cutting is
// no error: the result stays 0 with no report.
TEST(InitialiseTest, IdentitiesAreCutAtTheirLimits) {
    plexa_host::CMessageFactory factory;
    // The letters all differ, so the comparison shows that the front of the name is kept: the 32
    // characters from A to f.
    const std::string appName = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40
    const std::string svrName(300, 's');
    ConfigSpec setup;
    // Both IDs are longer than four characters, so "98765" ends up as "9876" and "ABCDEFG" as
    // "ABCD".
    setup.appInfo = {{"AppName", appName}, {"AppID", "98765"}, {"SvrName", svrName}, {"SvrID", "ABCDEFG"}};
    ConfigNodes nodes(setup);
    CMessageServiceImpl service;
    core_env::Inject(service, nodes, &factory);
    const Outcome outcome = RunInitialise(service);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.reports, "");
    EXPECT_EQ(std::string(service.m_szAppName), appName.substr(0, 32));
    EXPECT_EQ(std::string(service.m_szAppIdentity), appName.substr(0, 32) + "#9876");
    EXPECT_EQ(std::string(service.m_szAppIdentity).size(), 37u);
    EXPECT_EQ(std::string(service.m_szSvrIdentity), svrName.substr(0, 256) + "#ABCD");
    EXPECT_EQ(std::string(service.m_szSvrIdentity).size(), 261u);
}

TEST(InitialiseTest, ShortNamesKeepTheirIdsCutAtFourAndEmptyValuesStay) {
    struct Case {
        const char *appName, *appId, *svrName, *svrId, *appIdentity, *svrIdentity;
    };
    // Short names, so that no identity's own length cuts the id instead.
    const Case cases[] = {
        {"app", "98765", "svr", "ABCDEFG", "app#9876", "svr#ABCD"},
        {"app", "1234", "svr", "WXYZ", "app#1234", "svr#WXYZ"},
        {"", "7", "s", "", "#7", "s#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appIdentity);
        plexa_host::CMessageFactory factory;
        ConfigSpec setup;
        setup.appInfo = {
            {"AppName", c.appName}, {"AppID", c.appId}, {"SvrName", c.svrName}, {"SvrID", c.svrId}};
        ConfigNodes nodes(setup);
        CMessageServiceImpl service;
        core_env::Inject(service, nodes, &factory);
        EXPECT_EQ(RunInitialise(service).result, 0);
        EXPECT_STREQ(service.m_szAppIdentity, c.appIdentity);
        EXPECT_STREQ(service.m_szSvrIdentity, c.svrIdentity);
    }
}

// The preset is written to m_nThreadNum before Initialise runs. The workers value is the expected
// count afterwards, for the field as well as for the queues.
struct WorkerCase {
    const char* what;
    bool hasArgs;
    Attrs args;
    int32_t preset;
    int32_t workers;
};

// A count that is not 0 before the call wins over the configuration: preset 3 with thread_num 7
// gives 3 workers. Otherwise thread_num decides, and a missing, zero or unreadable value becomes
// 1. A negative one gives no workers and still counts as success.
TEST(InitialiseTest, WorkerSetFollowsThreadNum) {
    const WorkerCase cases[] = {
        {"no args child", false, {}, 0, 1},
        {"args without thread_num", true, {}, 0, 1},
        {"thread_num 0", true, {{"thread_num", "0"}}, 0, 1},
        {"thread_num without digits", true, {{"thread_num", "many"}}, 0, 1},
        {"thread_num 4", true, {{"thread_num", "4"}}, 0, 4},
        {"thread_num with text after", true, {{"thread_num", " 3 workers"}}, 0, 3},
        {"thread_num -2", true, {{"thread_num", "-2"}}, 0, 0},
        {"count preset by a derived service", true, {{"thread_num", "7"}}, 3, 3},
        {"count preset, no args", false, {}, 2, 2},
    };
    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.what);
        plexa_host::CMessageFactory factory;
        ConfigSpec setup;
        setup.hasArgs = c.hasArgs;
        setup.args = c.args;
        ConfigNodes nodes(setup);
        {
            // The inner block ends the service before the factory, which lives outside it, is
            // asked whether all queues came back.
            CMessageServiceImpl service;
            service.m_nThreadNum = c.preset;
            core_env::Inject(service, nodes, &factory);
            const Outcome outcome = RunInitialise(service);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.reports, "");
            EXPECT_EQ(service.m_nThreadNum, c.workers);
            EXPECT_EQ(factory.LiveQueueCount(), c.workers);
            // With thread_num -2 no array is allocated, so there is nothing to index. The continue
            // also passes over the count after the block, which was already compared with 0 just
            // above.
            if (c.workers == 0) {
                EXPECT_EQ(service.m_lpThreads, nullptr);
                EXPECT_EQ(service.m_lpHandles, nullptr);
                EXPECT_EQ(service.m_lpQueues, nullptr);
                continue;
            }
            ASSERT_NE(service.m_lpThreads, nullptr);
            ASSERT_NE(service.m_lpHandles, nullptr);
            ASSERT_NE(service.m_lpQueues, nullptr);
            for (int32_t i = 0; i < c.workers; ++i) {
                EXPECT_EQ(service.m_lpThreads[i].m_lpService, &service);
                EXPECT_EQ(service.m_lpThreads[i].m_nIndex, i);
                // The handle array exists after Initialise, but its entries stay null because no
                // thread runs yet.
                EXPECT_EQ(service.m_lpHandles[i], nullptr) << "no thread before Start";
                ASSERT_NE(service.m_lpQueues[i], nullptr);
                // Each queue is compared with every earlier one, so two workers sharing a queue
                // would be found. For i = 2 these are queues 0 and 1.
                for (int32_t k = 0; k < i; ++k) EXPECT_NE(service.m_lpQueues[k], service.m_lpQueues[i]);
                // The limits are read from the host's queue class, not through the interface
                // pointer. The unchecked cast relies on the queues coming from CMessageFactory.
                auto* queue = static_cast<plexa_host::CEsbQueue*>(service.m_lpQueues[i]);
                // The args of these cases set no limits, and both then read as 0.
                EXPECT_EQ(queue->Capacity(), 0);
                EXPECT_EQ(queue->MaxDelay(), 0);
            }
        }
        EXPECT_EQ(factory.LiveQueueCount(), 0) << "every queue goes back to the factory";
    }
}

// The scripted factory logs each call, which makes the order visible: a queue gets its delay, then
// its capacity, before the next queue is requested. Negative, missing and unreadable limits arrive
// as 0, and 99999999999 arrives as INT32_MAX.
TEST(InitialiseTest, QueueLimitsReachEveryQueueDelayFirst) {
    struct LimitCase {
        Attrs args;
        int32_t capacity;
        int32_t delay;
    };
    const LimitCase cases[] = {
        {{{"thread_num", "2"}, {"max_waiting_messages", "-5"}, {"max_delay_times", "100"}}, 0, 100},
        {{{"thread_num", "2"}, {"max_waiting_messages", "500"}, {"max_delay_times", "-1"}}, 500, 0},
        {{{"thread_num", "2"}, {"max_waiting_messages", "99999999999"}}, INT32_MAX, 0},
        {{{"thread_num", "2"}, {"max_delay_times", "x"}}, 0, 0},
    };
    for (const LimitCase& c : cases) {
        core_fakes::ScriptedFactory factory;
        ConfigSpec setup;
        setup.args = c.args;
        ConfigNodes nodes(setup);
        CMessageServiceImpl service;
        core_env::Inject(service, nodes, &factory);
        ASSERT_EQ(RunInitialise(service).result, 0);
        const std::string delay = std::to_string(c.delay);
        const std::string capacity = std::to_string(c.capacity);
        // The log is read while the service still lives, so it must match exactly, with no queue
        // being freed yet.
        EXPECT_EQ(factory.Log(),
                  (std::vector<std::string>{"NewQueue q0", "q0 SetMaxDelay " + delay,
                                            "q0 SetCapacity " + capacity, "NewQueue q1",
                                            "q1 SetMaxDelay " + delay, "q1 SetCapacity " + capacity}));
    }
}

// With room for two queues and three workers, the request for index 2 fails after 0 and 1 have
// been handed out. Initialise must report that index and the two queues must still go back.
TEST(InitialiseTest, QueueTheFactoryCannotGiveFailsCleanly) {
    core_fakes::ScriptedFactory factory;
    factory.queueLimit = 2;
    ConfigNodes nodes(core_env::WithThreads("3"));
    {
        CMessageServiceImpl service;
        core_env::Inject(service, nodes, &factory);
        const Outcome outcome = RunInitialise(service);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.reports, "CMessageServiceImpl::Initialise: the message factory gave no queue 2\n");
        EXPECT_EQ(service.m_lpQueues, nullptr);
        EXPECT_EQ(service.m_lpThreads, nullptr);
    }
    const std::vector<std::string> log = factory.Log();
    // Has to stop the test on a short log, because size() - 2 would wrap around to a huge index.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "q0 FreeQueue");
    EXPECT_EQ(log[log.size() - 1], "q1 FreeQueue");
}

#if !defined(PLEXA_SANITIZED)
// The sanitizers' allocators stop the process instead of failing the
// allocation, so this runs in the plain build only.
TEST(InitialiseTest, CountTooLargeToAllocateFailsWithAReport) {
    plexa_host::CMessageFactory factory;
    // This is INT32_MAX, the largest count the number rule can deliver. The failed allocation must
    // come back as result 1 with a report and must not escape as an exception.
    ConfigNodes nodes(core_env::WithThreads("2147483647"));
    CMessageServiceImpl service;
    core_env::Inject(service, nodes, &factory);
    const Outcome outcome = RunInitialise(service);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reports, "CMessageServiceImpl::Initialise: no memory for 2147483647 workers\n");
    EXPECT_EQ(service.m_lpThreads, nullptr);
    EXPECT_EQ(service.m_lpQueues, nullptr);
    EXPECT_EQ(factory.LiveQueueCount(), 0);
}
#endif

// A repeated call succeeds without building anything. The same array pointer and a live count of
// 2, not 4, show that no second set was made.
TEST(InitialiseTest, SecondInitialiseKeepsTheFirstWorkerSet) {
    plexa_host::CMessageFactory factory;
    ConfigNodes nodes(core_env::WithThreads("2"));
    CMessageServiceImpl service;
    core_env::Inject(service, nodes, &factory);
    ASSERT_EQ(RunInitialise(service).result, 0);
    // Kept only to compare addresses after the second call.
    IESBQ** queues = service.m_lpQueues;
    EXPECT_EQ(RunInitialise(service).result, 0);
    EXPECT_EQ(service.m_lpQueues, queues);
    EXPECT_EQ(factory.LiveQueueCount(), 2);
}

}  // namespace
