// What is checked before the module is loaded: the chain's settings against
// the documented keys and the files the run will write.
#pragma once

#include "host/run/chain_file.h"
#include "host/run/run_options.h"

namespace plexa_host {

// Prints every error and warning in the host's form on stderr; false when
// the run must not start (exit with kExitUsage).
bool CheckBeforeStart(const RunOptions& options, const Chain& chain);

// One file a command will write, given with `option`; an empty path is not
// asked for. false with the error printed in the host's form.
bool CheckOutputPath(const char* option, const std::string& path);

}  // namespace plexa_host
