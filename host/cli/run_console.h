// The console of one run: where the module's lines go (the screen,
// converted or as bytes; a --module-log file; nowhere with --quiet) and the
// status line kept at the bottom of a terminal.
//
// Start on the main thread before the client's threads write; Finish after
// they have ended.
#pragma once

#include <cstdio>
#include <string>

#include "host/cli/options.h"
#include "host/cli/output_converter.h"
#include "host/cli/status_line.h"

namespace plexa_host {

class RunConsole {
public:
    // `convert`: whether the module's GBK lines become UTF-8.
    RunConsole(const RunOptions& options, bool convert);
    ~RunConsole();
    RunConsole(const RunConsole&) = delete;
    RunConsole& operator=(const RunConsole&) = delete;

    // Routes standard output as the options ask; what cannot be done is said
    // as a warning and the lines then stay on the screen as the module writes them.
    void Start();
    bool ConverterRunning() const { return m_converter.Running(); }
    StatusLine& Status() { return m_status; }
    int Columns() const { return m_columns; }
    // Erases the status line, gives standard output back (after the
    // converter has written everything) and closes the module log.
    void Finish();

private:
    const RunOptions& m_options;
    bool m_convert;
    int m_columns = 80;
    StatusLine m_status;  // before the converter, which calls it until it ends
    std::FILE* m_moduleLog = nullptr;
    OutputConverter m_converter;
};

}  // namespace plexa_host
