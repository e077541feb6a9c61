// Fuzzes the conductor's gathering of an agent's result: the input is a run
// of part messages, one a line. Each is read whole or refused with its name;
// those read are gathered first come, within the bound; a result that comes
// together is read whole (its summary of the documented shape), and split
// again it comes together the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/nats/agent_wire.h"
#include "host/results/summary_check.h"

using namespace plexa_nats;

namespace {

void CheckTaken(const Result& result) {
    std::string error;
    if (!result.summary.is_null() && !plexa_host::CheckSummary(result.summary, "summary", &error))
        std::abort();
    for (size_t most : {size_t{7}, size_t{4096}}) {
        ResultAssembly again;
        for (const Part& part : SplitResult(result, most))
            if (!again.Add(part, &error)) std::abort();
        Result back;
        if (!again.Complete() || !again.Take(&back, &error) || Encode(back) != Encode(result)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ResultAssembly assembly;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        Part part;
        std::string error;
        if (!Decode(line, &part, &error)) {
            if (error.rfind("the part message", 0) != 0) std::abort();
            continue;
        }
        if (part.index >= part.count) std::abort();
        // A conductor gives the agent up here; the fuzzer goes on with the parts that fit.
        if (!assembly.Add(part, &error)) {
            if (error.empty()) std::abort();
            continue;
        }
        if (!assembly.Complete()) continue;
        Result result;
        if (assembly.Take(&result, &error))
            CheckTaken(result);
        else if (error.empty())
            std::abort();
        break;
    }
    return 0;
}
