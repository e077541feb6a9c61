// --version: the host's version and the module's descriptor.
#pragma once

#include "host/cli/options.h"

namespace plexa_host {

// The host's own version.
const char* HostVersion();

// Prints the host's version on stdout and, from the module that --module
// names (or, without it, the one next to plexa-host when there is one), its
// descriptor. The exit status: kExitModule when a named module cannot be read.
int PrintVersion(const RunOptions& options);

}  // namespace plexa_host
