#include <unistd.h>

#include <cstdio>

#include "host/cli/host_console.h"

namespace plexa_host {

bool HostConsole::StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void HostConsole::KeepLinesWhole() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace plexa_host
