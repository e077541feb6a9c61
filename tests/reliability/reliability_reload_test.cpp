// The module file opened, run and closed again and again in one process:
// nothing of it stays behind (threads, messages, packers, open files, the
// mapping of the file itself), and memory stays where it was. Under
// AddressSanitizer the leak check covers what the module allocated.
#include <fstream>
#include <string>

#include "tests/reliability/reliability_chain.h"

namespace reliability {
namespace {

constexpr int kRounds = 100;

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each mode in turn, so every kind of test thread is made and ended.
std::string ArgsFor(int round) {
    const char* flags[] = {"0", "2", "1"};
    return std::string("thread_num=\"2\" sendthread_num=\"2\" send_flag=\"") + flags[round % 3] +
           "\" send_num=\"200\" transfer_num=\"50\" wait_num=\"10\" pack_size=\"32\" sleeptime=\"0\""
           " reg_wait_time=\"0\" synprint_count=\"100\"";
}

TEST(Reload, HundredLoadsRunsAndReleasesLeaveNothing) {
    const std::string module = FileName(ModuleFile());
    ASSERT_FALSE(IsMapped(module)) << "the module must not be loaded before the test";
    StdoutCapture console;
    const int threadsBefore = ThreadCount();
    const int filesBefore = OpenFileCount();
    long residentAfterWarmUp = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int64_t live = -1;
        int32_t packers = -1;
        {
            ModuleChain chain(ArgsFor(round), plexa_host::AnswerOptions{});
            ASSERT_TRUE(chain.Created());
            EXPECT_TRUE(IsMapped(module));
            chain.Start();
            if (round % 3 == 2) {
                // The benchmark's threads start a second after the answer; stop them in their wait.
                EXPECT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
            } else {
                EXPECT_TRUE(WaitUntil([&] { return chain.Totals().requests >= 100; }));
            }
            chain.Stop();
            chain.End();
            live = chain.Factory().LiveMessageCount();
            packers = chain.Packs().LivePackers();
        }
        ASSERT_EQ(live, 0);
        ASSERT_EQ(packers, 0);
        ASSERT_TRUE(ThreadsBackTo(threadsBefore))
            << ThreadCount() << " threads, " << threadsBefore << " before";
        ASSERT_EQ(OpenFileCount(), filesBefore);
        ASSERT_FALSE(IsMapped(module)) << "the module file stayed loaded after its release";
        if (round == 9) residentAfterWarmUp = ResidentKb();
    }
    const long growthKb = ResidentKb() - residentAfterWarmUp;
    console.Stop();
    std::fprintf(stderr, "resident memory grew by %ld kB over loads 10 to %d\n", growthKb, kRounds);
    // Generous: what one load leaks would show as 90 times its size.
    if (!UnderSanitizer()) {
        EXPECT_LT(growthKb, 16 * 1024);
    }
}

}  // namespace
}  // namespace reliability
