// What a chain that runs through the bridge may not carry: <bridge>
// attributes the bridge does not know (a typo would leave a setting at its
// default), and answering-service faults, which no answering service in this
// process applies once the bridge takes its place.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

namespace plexa_bridge {

// false naming the unknown attribute and the known ones.
bool CheckBridgeAttributes(const pugi::xml_node& bridge, std::string* error);

// false when one of `answerSettings` turns a fault on; `label` names the
// transport in the reason ("NATS").
bool RefuseAnswerFaults(const std::vector<std::pair<std::string, std::string>>& answerSettings,
                        std::string* error, const char* label = "NATS");

}  // namespace plexa_bridge
