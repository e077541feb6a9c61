// plexa-host's console for a run: the client's GBK lines go through the
// output converter when the encoding asks for it, and the progress line is
// shown when standard error is a terminal.
//
// Main thread only.
#pragma once

#include "host/cli/output_converter.h"
#include "host/run/run_console.h"

namespace plexa_host {

enum class Encoding { Auto, Utf8, Gbk };

class HostConsole final : public RunConsole {
public:
    explicit HostConsole(Encoding encoding) : m_encoding(encoding) {}

    // Starts the converter when asked; where it cannot start, the lines stay
    // GBK and a warning says why.
    void Open() override;
    void Close() override { m_converter.Finish(); }
    int OwnThreads() const override { return m_converter.Running() ? 1 : 0; }
    bool Watched() const override { return StderrIsTerminal(); }

private:
    // The platform's part (host_console_posix.cpp, host_console_windows.cpp).
    static bool StderrIsTerminal();
    // Keeps the lines of stdout whole when nothing converts them.
    static void KeepLinesWhole();

    Encoding m_encoding;
    OutputConverter m_converter;
};

}  // namespace plexa_host
