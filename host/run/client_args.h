// The client's settings, the plug-in node's <args>, read once when the chain
// is loaded and as the module reads them: its number rule
// (common/config_number.h), its defaults and its clamps. Whatever the host
// decides from them (the factory's prefill, the pacer's lanes, the summary,
// the settings check) asks this struct; nothing else reads <args>.
//
// The module is not changed by any of it: it still reads and mends the node
// by its own rule. A value here is what the module will use.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

namespace plexa_host {

struct ClientArgs {
    // Without <args> the module reads none of its keys: every value keeps
    // what the module's construction gave it, so no sender runs.
    bool present = false;
    // Where <args> stands (null without it), for messages that name a place.
    pugi::xml_node element;
    // The attributes as written, in document order.
    std::vector<std::pair<std::string, std::string>> written;

    // The base part of the module, which takes the answers.
    int32_t workers = 1;             // thread_num (absent: 1); 0 runs 1, below 0 none
    int32_t maxWaitingMessages = 0;  // every worker queue's capacity; below 0 is 0
    int32_t maxDelayTimes = 0;       // a full queue's waits of 1 ms; below 0 is 0

    // The client.
    int32_t sendFlag = 0;     // the test mode: 0 async, 1 bench, else sync; above 2 is 2
    int32_t senders = 0;      // sendthread_num (absent: 1); above 100 is 100, 0 or below none
    int32_t sendNum = 0;      // requests per round of an asynchronous sender (absent: 10000)
    int32_t transferNum = 0;  // the asynchronous window (absent: 10000)
    int32_t waitNum = 0;      // in flight when a waiting sender goes on (absent: 10000), at most transferNum
    int32_t packSize = 0;     // filler bytes (absent: 200); below 0 is 0
    int32_t sleepTime = 0;    // ms between two asynchronous rounds (absent: 1000)
    int32_t synprintCount = 1000;  // report interval outside the asynchronous test; below 1 is 1000 there
    int32_t regWaitTime = 1000;    // ms before the test threads start

    // "async", "bench" or "sync", for sendFlag.
    const char* Mode() const;
    // The sender (or benchmark) threads that run: 0 to 100.
    int32_t SenderThreads() const { return senders > 0 ? senders : 0; }
    // What the module does with `key` when its text reads `read` by the
    // number rule, in words for the settings check; empty when it uses it
    // as read.
    std::string Effect(const std::string& key, int32_t read) const;
};

// Reads the <args> child of `plugin` (the node the module is given).
ClientArgs ReadClientArgs(pugi::xml_node plugin);

// The keys the module reads in <args>, in the order the README lists them.
const std::vector<std::string>& ClientArgsKeys();

}  // namespace plexa_host
