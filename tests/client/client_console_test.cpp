// The client's console texts: GBK bytes of the right Chinese text, whole
// lines, and speeds that neither wrap nor lose the remainder too early.
#include "client/client_console.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/client_fixture.h"

namespace {

using client_test::GbkToUtf8;

// These are the format strings themselves, before any number is filled in. Their placeholders are
// plain ASCII and come through the conversion unchanged, so a wrong placeholder fails the test as
// well as a wrong character.
TEST(ClientConsole, GbkTextsReadAsTheirChineseText) {
    struct Text {
        const char* gbk;
        const char* utf8;
    };
    const Text texts[] = {
        {norv_console::kAsyncTestStart, "异步测试！！！\n"},
        {norv_console::kEsbTestStart, "EsbMessage 测试开始………………\n"},
        {norv_console::kSyncTestStart, "同步测试开始………………\n"},
        {norv_console::kRoundStart, "线程：%d开始发送\n"},
        {norv_console::kRoundEnd, "线程号：%d，时间间隔：%d  Speed:%lld\n"},
        {norv_console::kEsbReport, "Esb测试结果：线程号：%d  次数：%d   时间间隔：%d ms  速度：%lld个/s  \n"},
        {norv_console::kQueueFunctionName, "获取IESBQ最大个数"},
        {norv_console::kSyncReport, "Thread:%d  Tick:%d  Packet:%d speed:%lld\n"},
        {norv_console::kTransferErr, "TransferMsg err\n"},
        {norv_console::kRoundOverflow, "err\n"},
    };
    // Bytes that are not valid GBK make GbkToUtf8 return a marker text, which matches none of the
    // expected ones.
    for (const Text& text : texts) EXPECT_EQ(GbkToUtf8(text.gbk), text.utf8);
    // Bytes, not just characters: the first text in full.
    EXPECT_EQ(std::string(norv_console::kAsyncTestStart),
              "\xd2\xec\xb2\xbd\xb2\xe2\xca\xd4\xa3\xa1\xa3\xa1\xa3\xa1\n");
}

TEST(ClientConsole, LinesRenderToTheByte) {
    client_test::ConsoleFile file;
    // 1000 in 500 ms is 1000 * 1000 / 500 = 2000 per second, the last number in the line.
    norv_console::Print(file.Writer(), norv_console::kRoundEnd, 3, 500, norv_console::Speed(1000, 500));
    norv_console::Print(file.Writer(), norv_console::kRoundStart, 12);
    norv_console::Print(file.Writer(), norv_console::kSyncReport, 0, 1, 2, norv_console::Speed(2, 1));
    norv_console::Print(file.Writer(), norv_console::kEsbReport, 1, 1000, 250,
                        norv_console::Speed(1000, 250));
    // The file is read back while its writer is still open, so a line left in the writer's buffer
    // would be missing here.
    const auto lines = file.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(GbkToUtf8(lines[0]), "线程号：3，时间间隔：500  Speed:2000\n");
    EXPECT_EQ(GbkToUtf8(lines[1]), "线程：12开始发送\n");
    // This text is plain ASCII, which is the same in GBK and UTF-8, so it needs no conversion.
    EXPECT_EQ(lines[2], "Thread:0  Tick:1  Packet:2 speed:2000\n");
    EXPECT_EQ(GbkToUtf8(lines[3]),
              "Esb测试结果：线程号：1  次数：1000   时间间隔：250 ms  速度：4000个/s  \n");
}

// The speed is count * 1000 / interval, worked out in 64 bits with the multiplication first. For 7
// in 3 ms that is 7000 / 3 = 2333, with the rest dropped.
TEST(ClientConsole, SpeedIsTheTrueRateRoundedDown) {
    struct Case {
        int64_t count;
        // Unsigned, so that an interval of 4000000000 stays positive: 2147483647000 / 4000000000
        // gives 536. Read as a signed 32-bit number it would turn the speed negative.
        uint32_t interval;
        long long speed;
    };
    const Case cases[] = {
        {1000, 500, 2000},
        {3, 2, 1500},  // dividing first would give 1000
        {7, 3, 2333},
        {0, 9, 0},
        {4294968, 1, 4294968000LL},  // past 2 to the power 32
        {2147483647, 1, 2147483647000LL},
        {2147483647, 4000000000u, 536},  // an interval past the signed range
    };
    for (const Case& c : cases) EXPECT_EQ(norv_console::Speed(c.count, c.interval), c.speed) << c.count;
}

TEST(ClientConsole, IntervalOfEqualReadingsIsOneAndWrapsWithTheClock) {
    // Two equal readings would give 0, which Speed could not divide by, so the smallest interval
    // is 1.
    EXPECT_EQ(norv_console::Interval(5, 5), 1u);
    EXPECT_EQ(norv_console::Interval(10, 4), 6u);
    // The end comes first and the start second. The clock passed from 0xFFFFFFFE through 0 to 2,
    // and the subtraction modulo 2 to the power 32 gives the 4 ms that went by.
    EXPECT_EQ(norv_console::Interval(2, 0xFFFFFFFEu), 4u);
}

// Eight threads write 500 lines each to one file without any lock in the test, so keeping the
// lines whole is up to Print.
TEST(ClientConsole, LinesOfManyThreadsNeverMix) {
    client_test::ConsoleFile file;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&file, t] {
            // The interval is k + 1 because k starts at 0, which would be a division by zero in
            // Speed.
            for (int k = 0; k < 500; ++k) {
                norv_console::Print(file.Writer(), norv_console::kRoundEnd, t, k + 1,
                                    norv_console::Speed(k, static_cast<uint32_t>(k + 1)));
            }
        });
    }
    // All writers must be done before the file is read, or the line count would depend on timing.
    for (std::thread& thread : threads) thread.join();
    const auto lines = file.Lines();
    ASSERT_EQ(lines.size(), 4000u);
    // The GBK bytes that the round's end line begins with, compared as they are so that 4000 lines
    // need no conversion.
    const std::string prefix = "\xcf\xdf\xb3\xcc\xba\xc5\xa3\xba";
    // If one line were written into another, the piece after the next line break would start with
    // something else, or the total would not be 4000.
    for (const std::string& line : lines) ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
}

}  // namespace
