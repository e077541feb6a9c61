// The converter's part that is the same on every system: the pump that
// reads the pipe and hands on whole lines, and the routing of those lines
// (the host's to the screen, the module's to the screen, to a log file or
// nowhere). The pipe, the redirection and the writes to the real output are
// the platform's (output_converter_posix.cpp, output_converter_windows.cpp).
#include "host/cli/output_converter.h"

#include <cerrno>
#include <cstring>

#include "host/run/module_lines.h"
#include "host/text/console_lines.h"

namespace plexa_host {

OutputConverter::~OutputConverter() { Finish(); }

void OutputConverter::Pump() {
    GbkDecoder decoder;
    std::string pending;
    char buffer[8192];
    size_t got = 0;
    while (ReadPipe(buffer, sizeof(buffer), &got)) {
        pending.append(buffer, got);
        // Whole lines only: a GBK character never spans a newline, but it may span two reads.
        size_t end = pending.rfind('\n');
        if (end == std::string::npos) continue;
        Deliver(decoder, pending.substr(0, end + 1));
        pending.erase(0, end + 1);
    }
    if (!pending.empty()) Deliver(decoder, pending);
}

void OutputConverter::Deliver(GbkDecoder& decoder, const std::string& lines) {
    std::string screen, module;
    if (m_route.reader != nullptr) {
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            end = end == std::string::npos ? lines.size() : end + 1;
            if (!IsHostLine(lines, at)) m_route.reader->Read(lines.substr(at, end - at));
            at = end;
        }
    }
    if (m_route.moduleLog == nullptr && !m_route.dropModuleLines) {
        screen = lines;
    } else {
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            end = end == std::string::npos ? lines.size() : end + 1;
            (IsHostLine(lines, at) ? screen : module).append(lines, at, end - at);
            at = end;
        }
    }
    if (!module.empty() && m_route.moduleLog != nullptr) {
        const std::string text = m_route.convert ? decoder.ToUtf8(module) : module;
        // The first failure is kept (a full disk, say) and said at the end; the lines keep coming.
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), m_route.moduleLog) != text.size() ||
            std::fflush(m_route.moduleLog) != 0)
            NoteModuleLogError(errno);
    }
    if (screen.empty()) return;
    if (m_route.guard != nullptr) m_route.guard->BeforeWrite();
    WriteScreen(decoder, screen);
    if (m_route.guard != nullptr) m_route.guard->AfterWrite();
}

}  // namespace plexa_host
