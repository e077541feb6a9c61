// The console a run writes to, as the program around the run sets it up
// (plexa-host's converts the client's GBK lines, routes them to a log or
// drops them, and keeps a status line at the bottom of a terminal). The run
// opens it once the client exists, before the banner, and closes it after
// the summary has been written to stdout.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace plexa_host {

class ModuleLineReader;

// What the status line shows, from the host's own counts.
struct RunStatus {
    double elapsed = 0;
    double duration = 0;  // 0: until a stop request
    double rate = 0;      // answers a second over the last interval
    std::string p99;      // of the last interval's lifetimes, "-" when there were none
    uint64_t answered = 0;
    uint64_t refused = 0;
};

class RunConsole {
public:
    virtual ~RunConsole() = default;
    // Before Open: the console hands each of the module's lines to `reader`
    // as the module wrote them, from a thread of its own, until Close. A
    // console that cannot see the lines ignores it.
    virtual void ReadModuleLines(ModuleLineReader* /*reader*/) {}
    // Before any thread of the run starts, while a stop request still ends a
    // call that waits: opens the files the console writes (a FIFO waits for
    // its reader here). false with the reason, when a stop request ended it.
    virtual bool OpenFiles(std::string* /*error*/) { return true; }
    virtual void Open() = 0;
    // Everything written to stdout has reached the user when it returns.
    virtual void Close() = 0;
    // Threads of the console's own that run between Open and Close; the
    // run leaves them out of the threads it finds still running.
    virtual int OwnThreads() const = 0;
    // The system's error number of the first write of the client's lines to
    // the real standard output that failed (0: none).
    virtual int WriteError() const = 0;
    // After Close: a file of the console's (a --module-log) that could not
    // be written whole, as "--module-log FILE: reason"; empty when none.
    virtual std::string FileProblem() const { return {}; }
    // Whether a status line is shown at all (someone watches a terminal).
    virtual bool ShowsStatus() const = 0;
    virtual void ShowStatus(const RunStatus& status) = 0;
    // Takes the status line away until the next ShowStatus, before the run
    // writes lines of its own.
    virtual void ClearStatus() = 0;
    // Takes it away for good.
    virtual void EndStatus() = 0;
};

}  // namespace plexa_host
