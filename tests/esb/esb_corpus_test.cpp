// Replays the seed corpus of the wire-form fuzzer through Load in every
// build; the target aborts on a broken property.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/esb/esb_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(EsbLoadCorpus, EverySeedKeepsTheLoadProperties) {
    int seeds = 0;
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PLEXA_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        plexa_host::CEsbMessage probe;
        if (probe.Load(bytes.data(), static_cast<int32_t>(bytes.size())) == 0) ++accepted;
        ++seeds;
    }
    EXPECT_GT(accepted, 0) << "no well-formed seed";
    EXPECT_LT(accepted, seeds) << "no malformed seed";
}
