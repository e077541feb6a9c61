#include "host/nats/bridge_checks.h"

#include <cstring>

namespace plexa_nats {

bool CheckBridgeAttributes(const pugi::xml_node& bridge, std::string* error) {
    static const char* const kKnown[] = {
        "nats",       "subject",           "tls_ca",         "tls_cert", "tls_key", "tls_hostname", "creds",
        "timeout_ms", "reconnect_wait_ms", "max_reconnects", "buffered"};
    for (pugi::xml_attribute attribute : bridge.attributes()) {
        bool known = false;
        for (const char* name : kKnown) known = known || std::strcmp(attribute.name(), name) == 0;
        if (known) continue;
        std::string names;
        for (const char* name : kKnown) names += (names.empty() ? "" : ", ") + std::string(name);
        *error =
            std::string("unknown attribute '") + attribute.name() + "' of <bridge> (known: " + names + ")";
        return false;
    }
    return true;
}

bool RefuseAnswerFaults(const std::vector<std::pair<std::string, std::string>>& answerSettings,
                        std::string* error) {
    // The setting and the value that leaves its fault off.
    static const std::pair<const char*, const char*> kFaults[] = {
        {"refuse_every", "0"},       {"drop_every", "0"},       {"duplicate_every", "0"},
        {"delay_every", "0"},        {"misaddress_every", "0"}, {"answer_registration", "1"},
        {"refuse_registration", "0"}};
    for (const auto& [key, value] : answerSettings) {
        for (const auto& [fault, off] : kFaults) {
            if (key != fault || value == off) continue;
            *error = "<answer " + key + "=\"" + value +
                     "\">: answering-service faults apply only to the answering service in this "
                     "process, and the NATS bridge takes its place";
            return false;
        }
    }
    return true;
}

}  // namespace plexa_nats
