// Replays the seed corpus of the chain-file fuzzer in every build; the target
// aborts on a broken property.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/config/config_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ChainFileCorpus, EverySeedKeepsTheReaderProperties) {
    int seeds = 0;
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PLEXA_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
        plexa_host::ConfigDocument probe;
        std::string error;
        const bool loaded = probe.LoadText(text, "seed", &error);
        // The seeds' names say what they are.
        EXPECT_EQ(loaded, entry.path().filename().string().rfind("valid_", 0) == 0) << error;
        accepted += loaded ? 1 : 0;
        ++seeds;
    }
    EXPECT_GT(accepted, 0) << "no well-formed seed";
    EXPECT_LT(accepted, seeds) << "no malformed seed";
}
