/*
 * Makes stdout flush at every newline, even into a pipe or file, where it would otherwise fill a
 * block first.
 */
#include <cstdio>

#include "host/cli/host_console.h"

namespace plexa_host {

void HostConsole::KeepLinesWhole() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace plexa_host
