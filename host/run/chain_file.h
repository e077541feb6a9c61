// The chain file: one XML document with the client's plug-in node, the public
// node, the service name and the answering service's settings.
//
//   <chain service="norvclient">
//     <pub><AppInfo AppName=".." AppID=".." SvrName=".." SvrID=".."/></pub>
//     <plugin><args .../><sub id=".."><inparams><in .../></inparams></sub></plugin>
//     <answer workers="0" processing_ms="0"/>
//     <bridge .../>            (read by the NATS bridge, when present)
//     <host rate="50000"/>     (the host's own settings, host_settings.h;
//                               or <stage duration=".." rate=".."/> children)
//   </chain>
//
// The plugin and pub nodes go to the module as they stand: what their keys
// mean is the module's business. The host checks only the shape it needs.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/config/config_document.h"
#include "host/esb/rate_profile.h"
#include "host/run/client_args.h"

namespace plexa_host {

using Assignments = std::vector<std::pair<std::string, std::string>>;

struct Chain {
    std::string source;          // the file, or "built-in default"
    std::string serviceName;     // the client's name in the chain
    ClientArgs client;           // plugin/args, read as the module reads it
    int32_t sendFlag = 0;        // client.sendFlag, the test mode's number
    std::string mode;            // client.Mode(): "async", "sync" or "bench"
    Assignments answerSettings;  // attributes of <answer>, in document order
    double rate = 0;             // <host rate>: requests a second in all; 0: none or not a rate
    // <host>'s <stage> children; empty: none, or one that is not a stage.
    std::vector<RateStage> stages;
    ConfigDocument document;     // owns the plugin and pub nodes the module reads
    pugi::xml_node plugin;
    pugi::xml_node pub;
};

// The chain that runs when no file is given (the text of examples/async.xml).
const char* DefaultChainText();

// Reads `path` (empty: the built-in default), applies the overrides of the
// client's <args> and of <answer>, and checks the shape. false with a message
// naming the file and, where it helps, the line. The overrides are written
// before any node is handed out, as the document requires.
bool LoadChain(const std::string& path, const Assignments& argOverrides, const Assignments& answerOverrides,
               Chain* chain, std::string* error);

// Messages an asynchronous test of `chain` can hold at once: every sender's
// window (transfer_num + 1 in flight) and what each thread's cache of the
// factory may keep idle. 0 for the other modes, for settings that send
// nothing, and above kMostWindowMessages, where the pool is better left to
// grow as the test needs.
int64_t AsyncWindowMessages(const Chain& chain);
constexpr int64_t kMostWindowMessages = 1 << 16;

}  // namespace plexa_host
