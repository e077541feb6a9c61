/*
 * Reads the client's <args> node without changing it; when the node is absent, pugixml's empty
 * handles give an empty list and one benchmark thread.
 */
#include "host/run/chain_args.h"

#include <algorithm>
#include <cstdio>

#include "common/config_number.h"

namespace plexa_host {

std::vector<std::pair<std::string, std::string>> ChainArgs(const Chain& chain) {
    std::vector<std::pair<std::string, std::string>> args;
    for (const pugi::xml_attribute& a : chain.plugin.child("args").attributes())
        args.emplace_back(a.name(), a.value());
    return args;
}

int32_t BenchThreads(const Chain& chain) {
    const pugi::xml_attribute a = chain.plugin.child("args").attribute("sendthread_num");
    // Only a missing attribute means 1. A given value is clamped: 250 gives 100, -3 gives 0.
    const int32_t threads = a ? PLEXA2::ParseConfigNumber(a.value()) : 1;
    return std::max(0, std::min(threads, 100));
}

}  // namespace plexa_host
