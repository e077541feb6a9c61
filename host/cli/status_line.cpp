#include "host/cli/status_line.h"

#include <cstdio>

#include "host/results/figure_format.h"
#include "host/text/console_lines.h"

namespace plexa_host {

namespace {

// Skips UTF-8 continuation bytes, so each code point counts as one column.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

StatusLine::~StatusLine() { Stop(); }

void StatusLine::SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erase first, as the line may have been drawn under the old mode.
    EraseLocked();
    m_mode = mode;
}

void StatusLine::Show(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == Mode::Off) return;
    if (m_mode == Mode::Lines) {
        Write(text + "\n");
        return;
    }
    EraseLocked();
    m_text = text;
    DrawLocked();
}

void StatusLine::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EraseLocked();
    m_text.clear();
}

void StatusLine::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EraseLocked();
    m_text.clear();
    m_mode = Mode::Off;
}

void StatusLine::BeforeWrite() {
    m_mutex.lock();
    EraseLocked();
}

void StatusLine::AfterWrite() {
    DrawLocked();
    m_mutex.unlock();
}

// Back to the line's start, blanks over it, back again: no escape sequence
// the terminal might not know.
void StatusLine::EraseLocked() {
    if (m_drawnColumns == 0) return;
    Write("\r" + std::string(m_drawnColumns, ' ') + "\r");
    m_drawnColumns = 0;
}

void StatusLine::DrawLocked() {
    if (m_mode != Mode::Kept || m_text.empty()) return;
    Write(m_text);
    // Remembered so that the next erase blanks exactly this width, even after m_text has changed.
    m_drawnColumns = Columns(m_text);
}

std::string FormatStatus(double elapsed, double duration, double rate, const std::string& p99,
                         uint64_t answered, uint64_t refused, int columns) {
    char time[64];
    if (duration > 0) {
        const double left = duration > elapsed ? duration - elapsed : 0;
        std::snprintf(time, sizeof time, "%.0f s, %.0f s left", elapsed, left);
    } else {
        std::snprintf(time, sizeof time, "%.0f s, until Ctrl-C", elapsed);
    }
    std::string text = std::string(kHostLinePrefix) + time + "  " + CompactCount(rate) + "/s  p99 " + p99 +
                       "  " + CompactCount(static_cast<double>(answered)) + " answered  " +
                       CompactCount(static_cast<double>(refused)) + " refused";
    // 80 columns leave room for 79; a width of 1 or less falls back to 79. The cut counts bytes.
    const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
    if (text.size() > room) text.resize(room);
    return text;
}

}  // namespace plexa_host
