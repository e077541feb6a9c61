// Replays the seed corpus of one of the agents' message fuzzers (an order,
// or a result's parts, one a line) in every build; the target aborts on a
// broken property, and the seeds' names say whether the reader takes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/nats/agent_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Whether the seed is taken as a whole: an order read, or parts that come together into a result.
bool Taken(const std::string& text, std::string* error) {
    if (std::string(PLEXA_CORPUS_KIND) == "order") {
        plexa_nats::TestOrder order;
        return Decode(text, &order, error);
    }
    plexa_nats::ResultAssembly assembly;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        plexa_nats::Part part;
        if (!Decode(text.substr(at, end - at), &part, error) || !assembly.Add(part, error)) return false;
        at = end + 1;
    }
    plexa_nats::Result result;
    return assembly.Complete() && assembly.Take(&result, error);
}

}  // namespace

TEST(AgentWireCorpus, EverySeedKeepsTheReaderProperties) {
    int seeds = 0, accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PLEXA_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
        std::string error;
        const bool taken = Taken(text, &error);
        EXPECT_EQ(taken, entry.path().filename().string().rfind("valid_", 0) == 0) << error;
        accepted += taken ? 1 : 0;
        ++seeds;
    }
    EXPECT_GT(accepted, 0) << "no seed the reader takes";
    EXPECT_LT(accepted, seeds) << "no seed the reader refuses";
}
