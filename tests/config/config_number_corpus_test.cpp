// Replays the fuzzer's seed corpus of the configuration number rule: every
// input found by fuzzing stays a regression case of the ordinary suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ConfigNumberCorpus, EverySeedAgreesWithTheReference) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PLEXA_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        // The target aborts on a disagreement.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "empty corpus";
}
