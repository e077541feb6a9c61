#include <cstdio>

#include "host/cli/host_console.h"

namespace plexa_host {

// Windows' C runtime has no line buffering; there every writer of stdout flushes its lines.
void HostConsole::KeepLinesWhole() {}

}  // namespace plexa_host
