// Replays the seed corpus of the histogram log fuzzer in every build: the
// target aborts on a broken property, and the seeds' names say whether the
// reader takes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/results/hdr_log_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(HdrLogCorpus, EverySeedKeepsTheReaderProperties) {
    int seeds = 0, accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PLEXA_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
        plexa_host::HdrLog log;
        std::string error;
        const bool taken = plexa_host::ReadHdrLog(text, &log, &error);
        EXPECT_EQ(taken, entry.path().filename().string().rfind("valid_", 0) == 0) << error;
        accepted += taken ? 1 : 0;
        ++seeds;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(seeds, accepted);
}
