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

bool HostConsole::OpenFiles(std::string* error) {
    if (m_options.moduleLog.empty() || m_moduleLog != nullptr) return true;
    m_moduleLog = std::fopen(m_options.moduleLog.c_str(), "wb");
    if (m_moduleLog != nullptr) return true;
    // A FIFO nobody reads, left by a stop request: the run ends here.
    if (errno == EINTR) {
        *error = "--module-log " + m_options.moduleLog + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::fprintf(stderr, "%swarning: --module-log %s: %s; the client's lines stay on the screen\n",
                 kHostLinePrefix, m_options.moduleLog.c_str(), std::strerror(errno));
    return true;
}

void HostConsole::Open() {
    // Asked before fd 1 becomes the converter's pipe.
    const bool screenOut = StandardOutputIsTerminal();
    const bool statusWanted = m_options.progress && !m_options.quiet && StandardErrorIsTerminal();
    if (statusWanted) m_columns = TerminalColumns();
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
        // What the converter's writes left in the buffer reaches the file here, or fails here.
        errno = 0;
        if (std::fclose(m_moduleLog) != 0 && m_moduleLogError == 0)
            m_moduleLogError = errno != 0 ? errno : EIO;
        m_moduleLog = nullptr;
    }
}

std::string HostConsole::FileProblem() const {
    const int error = m_converter.ModuleLogError() != 0 ? m_converter.ModuleLogError() : m_moduleLogError;
    if (error == 0) return {};
    return "--module-log " + m_options.moduleLog + ": cannot be written: " + std::strerror(error);
}

void HostConsole::ShowStatus(const RunStatus& status) {
    m_status.Show(FormatStatus(status.elapsed, status.duration, status.rate, status.p99, status.answered,
                               status.refused, m_columns));
}

}  // namespace plexa_host
