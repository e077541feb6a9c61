// plexa-host's console for a run: where the module's lines go (the screen,
// converted from GBK or as bytes; a --module-log file; nowhere with --quiet)
// and the status line kept at the bottom of a terminal.
//
// Main thread only: Open before the client's threads write, Close after they
// have ended.
#pragma once

#include <cstdio>

#include "host/cli/output_converter.h"
#include "host/cli/status_line.h"
#include "host/run/run_console.h"
#include "host/run/run_options.h"

namespace plexa_host {

enum class Encoding { Auto, Utf8, Gbk };

class HostConsole final : public RunConsole {
public:
    HostConsole(const RunOptions& options, Encoding encoding) : m_options(options), m_encoding(encoding) {}
    ~HostConsole() override { Close(); }
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

    // Routes standard output as the options ask; what cannot be done is said
    // as a warning and the lines then reach the screen as the module writes them.
    // Opens the --module-log file; a FIFO waits for its reader until a stop request.
    bool OpenFiles(std::string* error) override;
    void Open() override;
    void ReadModuleLines(ModuleLineReader* reader) override { m_reader = reader; }
    // Erases the status line, gives standard output back (after the
    // converter has written everything) and closes the module log.
    void Close() override;
    int OwnThreads() const override { return m_converter.Running() ? 1 : 0; }
    int WriteError() const override { return m_converter.WriteError(); }
    std::string FileProblem() const override;
    bool ShowsStatus() const override { return m_status.GetMode() != StatusLine::Mode::Off; }
    void ShowStatus(const RunStatus& status) override;
    void ClearStatus() override { m_status.Clear(); }
    void EndStatus() override { m_status.Stop(); }

private:
    // Keeps the lines of stdout whole when nothing converts them (the
    // platform's part: host_console_posix.cpp, host_console_windows.cpp).
    static void KeepLinesWhole();

    const RunOptions& m_options;
    Encoding m_encoding;
    int m_columns = 80;
    StatusLine m_status;  // before the converter, which calls it until it ends
    std::FILE* m_moduleLog = nullptr;
    int m_moduleLogError = 0;  // errno of a failed open's warning aside: a write or the close
    ModuleLineReader* m_reader = nullptr;
    OutputConverter m_converter;
};

}  // namespace plexa_host
