/*
 * Looks for settings that a chain through the bridge cannot carry and explains the first one
 * found. Both checks return true without touching *error when nothing is wrong, and on false they
 * write a complete message for the user.
 */
#include "host/bridge/bridge_checks.h"

#include "host/run/settings_check.h"

namespace plexa_bridge {

bool CheckBridgeAttributes(const pugi::xml_node& bridge, std::string* error) {
    const std::vector<std::string>& known = plexa_host::BridgeKeys();
    for (pugi::xml_attribute attribute : bridge.attributes()) {
        bool isKnown = false;
        // There is no early exit, but a match stays true once it is found.
        for (const std::string& name : known) isKnown = isKnown || name == attribute.name();
        if (isKnown) continue;
        std::string names;
        for (const std::string& name : known) names += (names.empty() ? "" : ", ") + name;
        *error =
            std::string("unknown attribute '") + attribute.name() + "' of <bridge> (known: " + names + ")";
        return false;
    }
    return true;
}

bool RefuseAnswerFaults(const std::vector<std::pair<std::string, std::string>>& answerSettings,
                        std::string* error, const char* label) {
    // The setting and the value that leaves its fault off.
    static const std::pair<const char*, const char*> kFaults[] = {
        {"refuse_every", "0"},       {"drop_every", "0"},       {"duplicate_every", "0"},
        {"delay_every", "0"},        {"misaddress_every", "0"}, {"answer_registration", "1"},
        {"refuse_registration", "0"}};
    for (const auto& [key, value] : answerSettings) {
        for (const auto& [fault, off] : kFaults) {
            // Values are compared as text: refuse_every with "0" passes, while "5" or even "00"
            // counts as a fault turned on. Keys outside the table are ignored.
            if (key != fault || value == off) continue;
            *error = "<answer " + key + "=\"" + value +
                     "\">: answering-service faults apply only to the answering service in this "
                     "process, and the " +
                     label + " bridge takes its place";
            return false;
        }
    }
    return true;
}

}  // namespace plexa_bridge
