/*
 * Asks the C runtime and the console API about terminals and width, with 80 when there is no
 * console.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host/cli/status_line.h"

namespace plexa_host {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Both edges are inclusive: 0 to 119 is 120 columns.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

}  // namespace plexa_host
