// The client's settings, read from the plug-in node by Initialise.
#include <cstring>
#include <string>

#include "client/any_send_thread.h"
#include "client/client_console.h"
#include "client/esb_msg_test_thread.h"
#include "client/send_thread.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"
#include "tests/client/client_fixture.h"

namespace {

using client_test::ClientChain;

// Checks what Initialise stores in the client for a given plug-in XML. Tests build a ClientChain
// around a chain text, in most cases call Initialise, and then compare the client's fields, its
// sender arrays and the diagnostics text. One table covers values taken as read or silently
// limited, a second one values that are replaced or reported, and the single tests cover input
// parameters, a failed base part and the function table. Start is not called here, so no sender
// runs. Mode names the kind of sender that send_flag selects: 0 asynchronous, 1 benchmark, 2 or a
// negative value synchronous.
enum class Mode { kAsync, kBenchmark, kSync };

// The table rows fill this by position, so the order of the members must not change. The row that
// starts 50, 10000, 10000, 200 means sendNum 50, transferNum 10000, waitNum 10000 and packSize
// 200.
struct Expected {
    int32_t sendNum, transferNum, waitNum, packSize, sleepTime, sendFlag, threads, synPrint, regWait;
    // Stated apart from sendFlag because the number alone does not name the mode: -1 stays -1 in
    // the client and still selects the synchronous senders.
    Mode mode;
};

struct SettingsCase {
    // Becomes the test's name once the characters other than letters and digits are turned into
    // underscores, so two names must differ in more than punctuation.
    const char* name;
    const char* pluginXml;
    Expected expected;
};

// With an args element, absent attributes take defaults such as 10000 for send_num and 200 for
// pack_size. Without one these fields stay 0 and no sender exists. wait_num may not exceed
// transfer_num: 500 against 100 becomes 100, while 20 against 50 stays. sendthread_num stops at
// 100. Numbers are read up to the first character that does not fit, so " 7" gives 7 and "+3x"
// gives 3.
const SettingsCase kCases[] = {
    {"only send_num",
     R"(<plugin><args send_num="50"/></plugin>)",
     {50, 10000, 10000, 200, 1000, 0, 1, 1000, 1000, Mode::kAsync}},
    {"wait_num lowered to transfer_num",
     R"(<plugin><args transfer_num="100" wait_num="500"/></plugin>)",
     {10000, 100, 100, 200, 1000, 0, 1, 1000, 1000, Mode::kAsync}},
    {"send_flag above 2",
     R"(<plugin><args send_flag="7"/></plugin>)",
     {10000, 10000, 10000, 200, 1000, 2, 1, 1000, 1000, Mode::kSync}},
    {"negative send_flag stays",
     R"(<plugin><args send_flag="-1"/></plugin>)",
     {10000, 10000, 10000, 200, 1000, -1, 1, 1000, 1000, Mode::kSync}},
    {"send_flag 1",
     R"(<plugin><args send_flag="1" sendthread_num="3"/></plugin>)",
     {10000, 10000, 10000, 200, 1000, 1, 3, 1000, 1000, Mode::kBenchmark}},
    {"send_flag absent keeps wait_num",
     R"(<plugin><args transfer_num="50" wait_num="20"/></plugin>)",
     {10000, 50, 20, 200, 1000, 0, 1, 1000, 1000, Mode::kAsync}},
    {"sendthread_num 250",
     R"(<plugin><args sendthread_num="250"/></plugin>)",
     {10000, 10000, 10000, 200, 1000, 0, 100, 1000, 1000, Mode::kAsync}},
    {"sendthread_num 0",
     R"(<plugin><args sendthread_num="0"/></plugin>)",
     {10000, 10000, 10000, 200, 1000, 0, 0, 1000, 1000, Mode::kAsync}},
    {"no args", R"(<plugin><sub id="5"/></plugin>)", {0, 0, 0, 0, 0, 0, 0, 1000, 1000, Mode::kAsync}},
    {"every key",
     R"(<plugin><args send_num=" 7" transfer_num="+3x" wait_num="-2" pack_size="12" sleeptime="0"
        send_flag="2" sendthread_num="4" synprint_count="9" reg_wait_time="15"/></plugin>)",
     {7, 3, -2, 12, 0, 2, 4, 9, 15, Mode::kSync}},
};

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, InitialiseReadsTheSettings) {
    const SettingsCase& c = GetParam();
    ClientChain chain(c.pluginXml);
    EXPECT_EQ(chain.Initialise(), 0);
    CNorvClient& client = chain.Client();
    const Expected& e = c.expected;
    EXPECT_EQ(client.m_nSendNum, e.sendNum);
    EXPECT_EQ(client.m_nTransferNum, e.transferNum);
    EXPECT_EQ(client.m_nWaitNum, e.waitNum);
    EXPECT_EQ(client.m_nPackSize, e.packSize);
    EXPECT_EQ(client.m_nSleepTime, e.sleepTime);
    EXPECT_EQ(client.m_nSendFlag, e.sendFlag);
    EXPECT_EQ(client.m_nSendThreadNum, e.threads);
    EXPECT_EQ(client.m_nSynPrintCount, e.synPrint);
    EXPECT_EQ(client.m_nRegWaitTime, e.regWait);
    // Runs over the whole array and not just the created senders, so a sender left in a slot past
    // the thread count fails too. With three benchmark threads, slots 0 to 2 must be filled and
    // slot 3 onwards empty.
    for (int32_t i = 0; i < kMaxSenders; ++i) {
        const bool exists = i < e.threads;
        // Both sides are truth values, so this fails when a sender is missing as well as when one
        // of the wrong kind exists.
        EXPECT_EQ(client.m_lpSendThreads[i] != nullptr, exists && e.mode == Mode::kAsync) << i;
        EXPECT_EQ(client.m_lpEsbTestThreads[i] != nullptr, exists && e.mode == Mode::kBenchmark) << i;
        EXPECT_EQ(client.m_lpAnySendThreads[i] != nullptr, exists && e.mode == Mode::kSync) << i;
        // The synchronous count starts at 1, not 0. The synchronous tests see the same 1 as the
        // number in a sender's first request.
        EXPECT_EQ(client.m_packetCount[i], exists && e.mode == Mode::kSync ? 1 : 0) << i;
        if (PLEXA2::CThread* thread = client.TestThread(i)) {
            // Each object knows its client and its index.
            if (e.mode == Mode::kAsync) {
                EXPECT_EQ(client.m_lpSendThreads[i]->m_lpClient, &client);
                EXPECT_EQ(client.m_lpSendThreads[i]->m_nIndex, i);
            } else if (e.mode == Mode::kSync) {
                EXPECT_EQ(client.m_lpAnySendThreads[i]->m_lpClient, &client);
                EXPECT_EQ(client.m_lpAnySendThreads[i]->m_nIndex, i);
            } else {
                EXPECT_EQ(client.m_lpEsbTestThreads[i]->m_lpClient, &client);
                EXPECT_EQ(client.m_lpEsbTestThreads[i]->m_nIndex, i);
            }
            EXPECT_EQ(thread->m_hThread, nullptr) << "nothing runs before Start";
        }
    }
    // Limits applied to wait_num, send_flag and sendthread_num are silent. Only the cases in
    // kMended produce a text.
    EXPECT_EQ(chain.Diagnostics().Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Client, SettingsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "send_flag above 2" becomes "send_flag_above_2".
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // std::isalnum is undefined for negative values other than EOF,
                                 // which a plain char can hold; hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Initialise is not called, so these values come from construction alone. The "no args" row above
// depends on the two 1000s.
TEST(ClientSettings, ConstructionDefaults) {
    ClientChain chain(R"(<plugin/>)");
    CNorvClient& client = chain.Client();
    EXPECT_EQ(client.m_nSynPrintCount, 1000);
    EXPECT_EQ(client.m_nRegWaitTime, 1000);
    EXPECT_EQ(client.m_nSendThreadNum, 0);
    EXPECT_EQ(client.m_nFunctionId, 0);
    EXPECT_EQ(client.m_nParamCount, 0);
    EXPECT_EQ(client.m_nClientStop.load(), 0);
    EXPECT_EQ(client.m_lpParamNames[0], nullptr);
}

TEST(ClientSettings, SubWithIdAndThreeInputParameters) {
    ClientChain chain(R"(<plugin><args/><sub id="1001"><inparams>
        <in name="count" value="8" type="Int"/>
        <in name="account" value="10001" type="S"/>
        <in name="rate" value="1.5" type="F"/>
      </inparams></sub></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    CNorvClient& client = chain.Client();
    EXPECT_EQ(client.m_nFunctionId, 1001);
    ASSERT_EQ(client.m_nParamCount, 3);
    EXPECT_STREQ(client.m_lpParamNames[0], "count");
    EXPECT_STREQ(client.m_lpParamValues[0], "8");
    // Only the first letter of the type is kept: "Int" is stored as 'I'.
    EXPECT_EQ(client.m_paramTypes[0], 'I');
    EXPECT_STREQ(client.m_lpParamNames[1], "account");
    EXPECT_STREQ(client.m_lpParamValues[1], "10001");
    EXPECT_EQ(client.m_paramTypes[1], 'S');
    EXPECT_STREQ(client.m_lpParamNames[2], "rate");
    EXPECT_EQ(client.m_paramTypes[2], 'F');
    // The slot after the last parameter stays null.
    EXPECT_EQ(client.m_lpParamNames[3], nullptr);
}

// A sub without an id leaves the function number at 0, and an empty inparams is no error.
TEST(ClientSettings, InparamsWithoutInAndSubWithoutId) {
    ClientChain chain(R"(<plugin><args/><sub><inparams/></sub></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    EXPECT_EQ(chain.Client().m_nFunctionId, 0);
    EXPECT_EQ(chain.Client().m_nParamCount, 0);
}

// Values the loops cannot work with are replaced and said on standard error.
struct MendedCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores,
    // unlike the names in SettingsCase.
    const char* name;
    const char* pluginXml;
    // The complete diagnostics text with its line end; an empty string means that nothing may be
    // written.
    const char* report;
};

// Whether a value is reported depends on the mode that reads it. synprint_count 0 is reported with
// send_flag 1 but not in the asynchronous mode, and send_num 0 only in the asynchronous mode.
const MendedCase kMended[] = {
    {"synprint_count_0", R"(<plugin><args send_flag="1" synprint_count="0"/></plugin>)",
     "norvclient: synprint_count 0 is below 1; 1000 is used\n"},
    // The asynchronous test never reads it.
    {"synprint_count_0_async_unused", R"(<plugin><args synprint_count="0"/></plugin>)", ""},
    {"synprint_count_negative", R"(<plugin><args send_flag="2" synprint_count="-4"/></plugin>)",
     "norvclient: synprint_count -4 is below 1; 1000 is used\n"},
    {"pack_size_negative", R"(<plugin><args pack_size="-5"/></plugin>)",
     "norvclient: pack_size -5 is below 0; 0 is used\n"},
    {"send_num_0_async", R"(<plugin><args send_num="0"/></plugin>)",
     "norvclient: send_num 0 is below 1; the asynchronous senders send nothing\n"},
    {"send_num_0_sync_unused", R"(<plugin><args send_num="0" send_flag="2"/></plugin>)", ""},
};

class MendedSettings : public ::testing::TestWithParam<MendedCase> {};

TEST_P(MendedSettings, ReportAndSafeValue) {
    const MendedCase& c = GetParam();
    ClientChain chain(c.pluginXml);
    ASSERT_EQ(chain.Initialise(), 0);
    EXPECT_EQ(chain.Diagnostics().Text(), c.report);
    // With send_flag 0 an unread synprint_count may keep a value below 1, so the lower bound is
    // checked only for the other modes.
    if (chain.Client().m_nSendFlag != 0) {
        EXPECT_GE(chain.Client().m_nSynPrintCount, 1);
    }
    // Zero is allowed here: it is the replacement for a negative pack_size.
    EXPECT_GE(chain.Client().m_nPackSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Client, MendedSettings, ::testing::ValuesIn(kMended),
                         [](const ::testing::TestParamInfo<MendedCase>& info) { return info.param.name; });

// Both replacements in one Initialise. The substitutes differ: synprint_count goes back to its
// default 1000, pack_size to the lowest allowed value 0.
TEST(ClientSettings, SynprintAndPackSizeReplaced) {
    ClientChain chain(R"(<plugin><args send_flag="2" synprint_count="0" pack_size="-1"/></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    EXPECT_EQ(chain.Client().m_nSynPrintCount, 1000);
    EXPECT_EQ(chain.Client().m_nPackSize, 0);
}

TEST(ClientSettings, MoreThan256InputParametersKeepTheFirst256) {
    std::string xml = R"(<plugin><args/><sub><inparams>)";
    // Name and value carry the entry's index, so the checks below can tell that the first 256 were
    // kept in document order: slot 255 must hold p255. The report counts the rest as 300 - 256 =
    // 44.
    for (int i = 0; i < 300; ++i) {
        xml += "<in name=\"p" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\" type=\"I\"/>";
    }
    xml += "</inparams></sub></plugin>";
    ClientChain chain(xml);
    ASSERT_EQ(chain.Initialise(), 0);
    CNorvClient& client = chain.Client();
    EXPECT_EQ(client.m_nParamCount, 256);
    EXPECT_STREQ(client.m_lpParamNames[0], "p0");
    EXPECT_STREQ(client.m_lpParamNames[255], "p255");
    EXPECT_STREQ(client.m_lpParamValues[255], "255");
    EXPECT_EQ(chain.Diagnostics().Text(),
              "norvclient: inparams has 300 in entries; the first 256 are used, 44 left out\n");
}

// An entry with missing attributes still counts as a parameter. A missing name or value is stored
// as an empty string, not null, and a missing type gives the same '\0' as an empty one.
TEST(ClientSettings, InWithoutNameValueOrType) {
    ClientChain chain(R"(<plugin><args/><sub><inparams>
        <in type="S"/>
        <in name="n" value="v"/>
        <in name="e" value="" type=""/>
      </inparams></sub></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    CNorvClient& client = chain.Client();
    ASSERT_EQ(client.m_nParamCount, 3);
    EXPECT_STREQ(client.m_lpParamNames[0], "");
    EXPECT_STREQ(client.m_lpParamValues[0], "");
    EXPECT_EQ(client.m_paramTypes[0], 'S');
    EXPECT_STREQ(client.m_lpParamNames[1], "n");
    EXPECT_EQ(client.m_paramTypes[1], '\0');
    EXPECT_EQ(client.m_paramTypes[2], '\0');
    EXPECT_EQ(chain.Diagnostics().Text(), "");
}

TEST(ClientSettings, InitialiseReportsAFailedBasePartAfterReadingItsOwn) {
    // No AppInfo: the base part fails; the client still reads its settings.
    ClientChain chain(R"(<plugin><args send_num="50" send_flag="2"/></plugin>)", {}, nullptr, "<pub/>");
    // A result of 1 does not mean that the client was left untouched: the settings below were
    // stored all the same.
    EXPECT_EQ(chain.Initialise(), 1);
    EXPECT_EQ(chain.Client().m_nSendNum, 50);
    EXPECT_EQ(chain.Client().m_nSendFlag, 2);
}

TEST(ClientSettings, QueueFunctionIsNumberTwoWithItsGbkName) {
    ClientChain chain(R"(<plugin/>)");
    CNorvClient& client = chain.Client();
    ASSERT_EQ(client.m_functions.size(), 3u);
    EXPECT_STREQ(client.m_functions.at(0).name, "mf_GetFuncList");
    EXPECT_STREQ(client.m_functions.at(1).name, "GetMsgsInQ");
    // The stored name is in GBK while this source file is UTF-8, so it is converted before the
    // comparison.
    EXPECT_EQ(client_test::GbkToUtf8(client.m_functions.at(2).name), "获取IESBQ最大个数");
    EXPECT_EQ(client.m_nNextFuncNo, 3u);
}

TEST(ClientSettings, QueueFunctionSumsTheQueueFigures) {
    // No senders are created, so the queues hold only what the test puts in them.
    ClientChain chain(R"(<plugin><args thread_num="3" sendthread_num="0"/></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    CNorvClient& client = chain.Client();
    ASSERT_EQ(client.m_nThreadNum, 3);
    // Queue i holds i+1 messages after a peak of i+4 (no worker runs to take them).
    for (int32_t q = 0; q < 3; ++q) {
        IESBQ* queue = client.m_lpQueues[q];
        for (int32_t k = 0; k < q + 4; ++k) ASSERT_EQ(queue->Put(chain.Factory().NewMessage(), nullptr), 0);
        for (int32_t k = 0; k < 3; ++k) {
            IMessageService* sender = nullptr;
            IEsbMessage* taken = queue->Take(0, &sender);
            ASSERT_NE(taken, nullptr);
            taken->Release();
        }
    }
    client_test::RecordingPacker answer;
    EXPECT_EQ(client.m_functions.at(2).handler(&client, nullptr, &answer), 0);
    // The columns are declared first and the values follow in the same order: messages held now,
    // then the sum of the peaks. The peaks are added up per queue, not measured as one common
    // peak.
    EXPECT_EQ(answer.Calls(), (std::vector<std::string>{"Declare MsgInQ S 255 4", "Declare MaxMsgInQ S 255 4",
                                                        "Int 6", "Int 15"}));
}

}  // namespace
