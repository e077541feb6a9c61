// Shows the module's GBK console lines as UTF-8 without touching the module:
// the process's standard output (fd 1) becomes a pipe, and a thread of ours
// reads it, converts each line and writes it to the real standard output.
//
// Start before any other thread writes to stdout; Finish after every thread
// that writes to it has ended. Both on the main thread.
#pragma once

#include <string>
#include <thread>

namespace plexa_host {

class OutputConverter {
public:
    OutputConverter() = default;
    ~OutputConverter();
    OutputConverter(const OutputConverter&) = delete;
    OutputConverter& operator=(const OutputConverter&) = delete;

    // Redirects fd 1 through the converter. false with the reason in *error;
    // standard output is then left as it was.
    bool Start(std::string* error);
    // Flushes stdout, gives fd 1 back to the real output and waits until the
    // converter has written everything. Safe to call when not started.
    void Finish();
    bool Running() const { return m_thread.joinable(); }

private:
    void Pump();

    int m_realStdout = -1;
    int m_pipeRead = -1;
    std::thread m_thread;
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
    void* m_cd;  // iconv_t; (void*)-1 when the system has no GBK converter
};

// Whether the locale the user runs under (LC_ALL, LC_CTYPE, LANG) uses UTF-8.
// Calls setlocale(LC_ALL, "") first (LC_NUMERIC stays "C").
bool LocaleIsUtf8();

}  // namespace plexa_host
