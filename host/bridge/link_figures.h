#pragma once

#include <cstdint>

namespace plexa_bridge {

// What happened to a transport's link, the owner's own close left out.
struct LinkFigures {
    uint64_t disconnects = 0;
    uint64_t reconnects = 0;
    int64_t disconnected_ns = 0;  // time spent without a link, an outage still on included
    bool lost = false;            // closed for good: the reconnects are used up
};

}  // namespace plexa_bridge
