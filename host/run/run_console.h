// The console a run writes to, as the program around the run sets it up
// (plexa-host's converts the client's GBK lines). The run opens it once the
// client exists, before the banner, and closes it after the summary has been
// written to stdout.
//
// Main thread only.
#pragma once

namespace plexa_host {

class RunConsole {
public:
    virtual ~RunConsole() = default;
    virtual void Open() = 0;
    // Everything written to stdout has reached the user when it returns.
    virtual void Close() = 0;
    // Threads of the console's own that run between Open and Close; the
    // run leaves them out of the threads it finds still running.
    virtual int OwnThreads() const = 0;
    // Whether someone watches standard error (a terminal): only then the
    // progress line is shown.
    virtual bool Watched() const = 0;
};

}  // namespace plexa_host
