// The chain's settings checked by the host before the module is loaded.
//
// The module reads its settings by its own rule (the configuration number
// rule, its clamps and defaults) and says nothing about a key it does not
// know. The host reads the same nodes first and tells the user:
//   errors    a key or element that nobody reads (with the nearest known
//             name);
//   warnings  a value the module reads differently from what is written
//             (trailing text, a fraction, beyond 32 bits, no digits) or
//             clamps or replaces, each saying what the module will do, and
//             a required AppInfo attribute that is missing (the module's
//             Initialise then fails with its own report).
// Nothing here changes the chain: the module gets the nodes as they stand.
#pragma once

#include <string>
#include <vector>

#include "host/run/chain_file.h"

namespace plexa_host {

struct SettingsReport {
    // One line each, without the "[plexa-host] error: " form, naming where
    // (file:line:column, or the --arg / --answer that set it), the element,
    // the key and the value.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Checks `chain` as LoadChain made it. `text` is the text the chain was
// parsed from (for lines and columns); the keys of `argOverrides` and
// `answerOverrides` are named by their option instead of a place in the file.
SettingsReport CheckChainSettings(const Chain& chain, const std::string& text,
                                  const Assignments& argOverrides, const Assignments& answerOverrides);

// Prints the report on stderr in the host's form; with `strict` every
// warning is printed and counted as an error. true when the run may start.
bool ReportSettings(const SettingsReport& report, bool strict);

// The documented keys, in the order the README lists them (the client's:
// ClientArgsKeys, client_args.h).
const std::vector<std::string>& AnswerKeys();
const std::vector<std::string>& BridgeKeys();

}  // namespace plexa_host
