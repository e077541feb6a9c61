// The chain's settings as the summary shows them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/run/chain_file.h"

namespace plexa_host {

// The attributes of the client's <args> node, in document order.
std::vector<std::pair<std::string, std::string>> ChainArgs(const Chain& chain);
// The benchmark threads the client starts: sendthread_num, at most 100.
int32_t BenchThreads(const Chain& chain);

}  // namespace plexa_host
