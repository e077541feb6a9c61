/*
 * Asks the POSIX terminal layer whether stderr and stdout are terminals and how wide stderr's is,
 * falling back to 80.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/cli/status_line.h"

namespace plexa_host {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace plexa_host
