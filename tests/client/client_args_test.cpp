// The host's reading of the client's <args> against the module's own: for the
// same plug-in node, every value the host plans with is the one the module
// runs with.
#include "host/run/client_args.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "host/esb/esb_queue.h"
#include "tests/client/client_fixture.h"

namespace {

using client_test::ClientChain;

const char* const kPlugins[] = {
    "<plugin/>",
    R"(<plugin><args send_num="50"/></plugin>)",
    // Every key mended or cut by the number rule.
    R"(<plugin><args thread_num="0" max_waiting_messages="-5" max_delay_times="3" send_flag="7"
        sendthread_num="250" send_num="0" transfer_num="2k" wait_num="99" pack_size="-4"
        sleeptime="-1" synprint_count="0" reg_wait_time="x"/></plugin>)",
    // Negatives the module keeps.
    R"(<plugin><args thread_num="-2" sendthread_num="-3" send_flag="-1" synprint_count="-5"
        wait_num="-7"/></plugin>)",
    // The asynchronous test keeps a synprint_count below 1; limits beyond 32 bits.
    R"(<plugin><args synprint_count="0" transfer_num="  12abc" wait_num="5"
        max_waiting_messages="99999999999" max_delay_times="+8.5"/></plugin>)",
    R"(<plugin><args send_flag="1" sendthread_num="3" thread_num="4"/></plugin>)",
};

TEST(ClientArgs, TheHostReadsWhatTheModuleRunsWith) {
    for (const char* xml : kPlugins) {
        SCOPED_TRACE(xml);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml));
        const plexa_host::ClientArgs args = plexa_host::ReadClientArgs(document.child("plugin"));

        ClientChain chain(xml);
        ASSERT_EQ(chain.Initialise(), 0);
        CNorvClient& client = chain.Client();
        EXPECT_EQ(args.workers, client.m_nThreadNum);
        if (client.m_nThreadNum > 0) {
            const auto* queue = static_cast<const plexa_host::CEsbQueue*>(client.m_lpQueues[0]);
            EXPECT_EQ(args.maxWaitingMessages, queue->Capacity());
            EXPECT_EQ(args.maxDelayTimes, queue->MaxDelay());
        }
        EXPECT_EQ(args.sendFlag, client.m_nSendFlag);
        EXPECT_EQ(args.senders, client.m_nSendThreadNum);
        EXPECT_EQ(args.sendNum, client.m_nSendNum);
        EXPECT_EQ(args.transferNum, client.m_nTransferNum);
        EXPECT_EQ(args.waitNum, client.m_nWaitNum);
        EXPECT_EQ(args.packSize, client.m_nPackSize);
        EXPECT_EQ(args.sleepTime, client.m_nSleepTime);
        EXPECT_EQ(args.synprintCount, client.m_nSynPrintCount);
        EXPECT_EQ(args.regWaitTime, client.m_nRegWaitTime);
        // The threads the module made are the ones the host counts on.
        int32_t made = 0;
        while (made < kMaxSenders && client.TestThread(made) != nullptr) ++made;
        EXPECT_EQ(args.SenderThreads(), made);
    }
}

TEST(ClientArgs, TheAttributesAreKeptAsWrittenInTheirOrder) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<plugin><args wait_num=" 3x" send_flag="1"/></plugin>)"));
    const plexa_host::ClientArgs args = plexa_host::ReadClientArgs(document.child("plugin"));
    EXPECT_TRUE(args.present);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(args.written, (Pairs{{"wait_num", " 3x"}, {"send_flag", "1"}}));
    EXPECT_STREQ(args.Mode(), "bench");

    pugi::xml_document none;
    ASSERT_TRUE(none.load_string("<plugin><sub id='4'/></plugin>"));
    const plexa_host::ClientArgs absent = plexa_host::ReadClientArgs(none.child("plugin"));
    EXPECT_FALSE(absent.present);
    EXPECT_TRUE(absent.written.empty());
    EXPECT_EQ(absent.SenderThreads(), 0) << "without <args> the module starts no sender";
}

}  // namespace
