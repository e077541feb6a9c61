// The run's status on a terminal: one line kept at the bottom of the screen
// (rate, p99, answered, refused, elapsed and remaining time) while the
// module's lines scroll above it. The converter calls the guard around every
// write to the screen: the line is erased, the text written, the line drawn
// again below it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/cli/output_converter.h"

namespace plexa_host {

class StatusLine : public OutputGuard {
public:
    enum class Mode {
        Off,   // nothing is shown
        Kept,  // one line, redrawn at the bottom (all screen output passes the guard)
        Lines  // a line of its own each time (other writers share the screen unguarded)
    };

    StatusLine() = default;
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void SetMode(Mode mode);
    Mode GetMode() const { return m_mode; }
    // Replaces the status text and shows it.
    void Show(const std::string& text);
    // Erases the line until the next Show, e.g. before the host writes other lines to stderr.
    void Clear();
    // Erases the line for good.
    void Stop();

    void BeforeWrite() override;
    void AfterWrite() override;

private:
    void EraseLocked();
    void DrawLocked();

    std::mutex m_mutex;
    Mode m_mode = Mode::Off;
    std::string m_text;
    size_t m_drawnColumns = 0;  // 0: nothing drawn now
};

// The status text, fitted to `columns` - 1 (so that it never wraps):
// "[plexa-host] 12 s, 18 s left  562 k/s  p99 29.7 us  1.52 M answered  0 refused".
// `duration` 0 means until Ctrl-C.
std::string FormatStatus(double elapsed, double duration, double rate, const std::string& p99,
                         uint64_t answered, uint64_t refused, int columns);

// The terminal, per system (status_line_posix.cpp, status_line_windows.cpp).
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();
// Columns of the terminal on standard error; 80 when it cannot be told.
int TerminalColumns();

}  // namespace plexa_host
