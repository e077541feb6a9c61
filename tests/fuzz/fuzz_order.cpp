// Fuzzes an agent's reading of a conductor's order: the text is refused
// with the order named, or taken whole with every number within the bounds
// plexa-host's command line holds, and written again it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/nats/agent_wire.h"
#include "host/run/run_options.h"

using namespace plexa_nats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Routing reads only the head, whatever the rest holds.
    const std::string sender = SenderOf(text);
    if (!sender.empty() && !IsPlainToken(sender)) std::abort();
    KindOf(text);
    TestOrder order;
    std::string error;
    if (!Decode(text, &order, &error)) {
        if (error.rfind("the order message", 0) != 0) std::abort();
        return 0;
    }
    if (!(order.duration_s > 0 && order.duration_s < plexa_host::kLongestRunSeconds)) std::abort();
    if (!(order.warmup_s == -1 ||
          (order.warmup_s >= 0 && order.warmup_s < plexa_host::kLongestWarmupSeconds)))
        std::abort();
    if (order.start_unix_ns < 0 || order.start_unix_ns > kLatestUnixNs || !IsPlainToken(order.run_id))
        std::abort();
    TestOrder back;
    if (!Decode(Encode(order), &back, &error)) std::abort();
    if (back.run_id != order.run_id || back.chain_text != order.chain_text ||
        back.chain_name != order.chain_name || back.duration_s != order.duration_s ||
        back.warmup_s != order.warmup_s || back.start_unix_ns != order.start_unix_ns ||
        back.report_subject != order.report_subject || back.args != order.args)
        std::abort();
    // What an agent does next with the chain's text.
    CheckShippedChain(order.chain_text, &error);
    return 0;
}
