// Shows the module's GBK console lines as text the user can read, without
// touching the module: the process's standard output (fd 1, and on Windows
// the standard output handle too) becomes a pipe, and a thread of ours reads
// it, converts each line and writes it to the real standard output.
//
// POSIX: the lines go out as UTF-8. Windows: on a console they go out as
// UTF-16 through WriteConsoleW, whatever the console's code page; to a file
// or pipe as UTF-8 bytes. The module and the host share one C runtime
// (msvcrt.dll) and so one fd 1.
//
// Start before any other thread writes to stdout; Finish after every thread
// that writes to it has ended. Both on the main thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace plexa_host {

class GbkDecoder;
class ModuleLineReader;

// Called around every write of the converter to the real standard output,
// so that a line kept at the bottom of a terminal can step aside.
class OutputGuard {
public:
    virtual void BeforeWrite() = 0;
    virtual void AfterWrite() = 0;

protected:
    ~OutputGuard() = default;
};

// Where the converter sends what arrives on fd 1. The host's own lines
// (those beginning with "[plexa-host] ") always go to the real output.
struct OutputRoute {
    bool convert = true;             // GBK to UTF-8; false passes the bytes on
    std::FILE* moduleLog = nullptr;  // the module's lines go here instead
    bool dropModuleLines = false;    // the module's lines go nowhere (without a log)
    OutputGuard* guard = nullptr;
    ModuleLineReader* reader = nullptr;  // sees each module line as written, before the rest
};

class OutputConverter {
public:
    OutputConverter() = default;
    ~OutputConverter();
    OutputConverter(const OutputConverter&) = delete;
    OutputConverter& operator=(const OutputConverter&) = delete;

    // Redirects fd 1 through the converter. false with the reason in *error;
    // standard output is then left as it was.
    bool Start(std::string* error, const OutputRoute& route = OutputRoute());
    // Flushes stdout, gives fd 1 back to the real output and waits until the
    // converter has written everything. Safe to call when not started.
    void Finish();
    bool Running() const { return m_thread.joinable(); }
    // The system's error number of the first write to the real output that
    // failed (0: none); the converter goes on reading, so no writer blocks.
    int WriteError() const { return m_writeError.load(); }
    // The same for the first write to the route's module log that failed.
    int ModuleLogError() const { return m_moduleLogError.load(); }

private:
    // Reads the pipe until every write end is closed, handing on whole lines
    // (output_converter.cpp); runs on m_thread.
    void Pump();
    // Up to `capacity` bytes from the pipe into `buffer`, their count in *got;
    // false at the pipe's end or when the read fails (the platform's file).
    bool ReadPipe(char* buffer, size_t capacity, size_t* got);
    // Keeps the first failed write's error number.
    void NoteWriteError(int error) {
        int none = 0;
        m_writeError.compare_exchange_strong(none, error != 0 ? error : EIO);
    }
    void NoteModuleLogError(int error) {
        int none = 0;
        m_moduleLogError.compare_exchange_strong(none, error != 0 ? error : EIO);
    }
    // Sends whole lines where the route says (output_converter.cpp).
    void Deliver(GbkDecoder& decoder, const std::string& lines);
    // Writes to the real standard output, converted when the route says so.
    void WriteScreen(GbkDecoder& decoder, const std::string& lines);

    OutputRoute m_route;
    int m_realStdout = -1;  // a duplicate of the fd 1 that Start found
    // The pipe's reading end as the platform's file keeps it: an fd, or a HANDLE.
    std::intptr_t m_pipeRead = -1;
    bool m_console = false;  // Windows: the real output is a console, written as UTF-16
    std::thread m_thread;
    std::atomic<int> m_writeError{0};
    std::atomic<int> m_moduleLogError{0};
};

// GBK to UTF-8, one chunk at a time. A byte sequence that is not GBK is
// passed on unchanged, so nothing the module writes is lost. One thread.
class GbkDecoder {
public:
    GbkDecoder();
    ~GbkDecoder();
    GbkDecoder(const GbkDecoder&) = delete;
    GbkDecoder& operator=(const GbkDecoder&) = delete;

    std::string ToUtf8(const std::string& gbk);

private:
    // iconv_t; (void*)-1 when the system has no GBK converter. Unused on
    // Windows, where the system's code page 936 converts.
    void* m_cd = nullptr;
};

// Whether --encoding auto converts the module's lines. POSIX: when the
// locale the user runs under (LC_ALL, LC_CTYPE, LANG) uses UTF-8; this calls
// setlocale(LC_ALL, "") first (LC_NUMERIC stays "C"). Windows: when standard
// output is a console, or the console's output code page (without a console,
// the ANSI code page) is UTF-8 (65001); otherwise GBK bytes stay as they are.
bool AutoConvertsOutput();

}  // namespace plexa_host
