#include "host/cli/host_console.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "host/text/console_lines.h"

namespace plexa_host {

namespace {

bool Converts(Encoding encoding) {
    if (encoding == Encoding::Utf8) return true;
    if (encoding == Encoding::Gbk) return false;
    return AutoConvertsOutput();
}

}  // namespace

void HostConsole::Open() {
    // Asked before fd 1 becomes the converter's pipe.
    const bool screenOut = StandardOutputIsTerminal();
    const bool statusWanted = m_options.progress && !m_options.quiet && StandardErrorIsTerminal();
    if (statusWanted) m_columns = TerminalColumns();
    if (!m_options.moduleLog.empty()) {
        m_moduleLog = std::fopen(m_options.moduleLog.c_str(), "wb");
        if (m_moduleLog == nullptr)
            std::fprintf(stderr, "%swarning: --module-log %s: %s; the client's lines stay on the screen\n",
                         kHostLinePrefix, m_options.moduleLog.c_str(), std::strerror(errno));
    }
    OutputRoute route;
    route.convert = Converts(m_encoding);
    route.moduleLog = m_moduleLog;
    route.dropModuleLines = m_options.quiet && m_moduleLog == nullptr;
    route.guard = statusWanted && screenOut ? &m_status : nullptr;
    route.reader = m_reader;
    const bool routed = route.convert || m_moduleLog != nullptr || route.dropModuleLines ||
                        route.guard != nullptr || route.reader != nullptr;
    std::string error;
    if (routed && !m_converter.Start(&error, route))
        std::fprintf(stderr, "%swarning: %s; the client's lines reach the screen as it writes them\n",
                     kHostLinePrefix, error.c_str());
    if (!m_converter.Running()) KeepLinesWhole();
    if (!statusWanted)
        m_status.SetMode(StatusLine::Mode::Off);
    else if (m_converter.Running() || !screenOut)
        m_status.SetMode(StatusLine::Mode::Kept);
    else
        m_status.SetMode(StatusLine::Mode::Lines);
}

void HostConsole::Close() {
    m_status.Stop();
    m_converter.Finish();
    if (m_moduleLog != nullptr) {
        std::fclose(m_moduleLog);
        m_moduleLog = nullptr;
    }
}

void HostConsole::ShowStatus(const RunStatus& status) {
    m_status.Show(FormatStatus(status.elapsed, status.duration, status.rate, status.p99, status.answered,
                               status.refused, m_columns));
}

}  // namespace plexa_host
