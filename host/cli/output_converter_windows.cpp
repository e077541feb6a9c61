#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "host/cli/output_converter.h"
#include "host/text/system_error.h"

namespace plexa_host {

namespace {

constexpr UINT kGbk = 936;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Walks `gbk` once: each GBK character goes to `character` as UTF-16, each
// byte that starts none to `stray`. The structure is checked here (a lead
// byte 0x81-0xFE, a trail byte 0x40-0xFE but 0x7F), so that the system's
// code page 936, which gives the single bytes 0x80 and 0xFF meanings of its
// own, decides only whether a well-formed pair is assigned.
template <typename Character, typename Stray>
void WalkGbk(const std::string& gbk, Character character, Stray stray) {
    const size_t size = gbk.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80) {
            character(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < size) {
            const unsigned char trail = static_cast<unsigned char>(gbk[i + 1]);
            wchar_t wide[2];
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F &&
                MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data() + i, 2, wide, 2) == 1) {
                character(wide[0]);
                i += 2;
                continue;
            }
        }
        stray(gbk[i]);
        ++i;
    }
}

void AppendUtf8(const std::wstring& wide, std::string* out) {
    if (wide.empty()) return;
    const int length = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &(*out)[at], bytes, nullptr, nullptr);
}

bool WriteBytes(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool WriteConsoleText(HANDLE console, const wchar_t* text, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // Consoles of older systems refuse a single write much beyond this.
        const DWORD chunk = size > 8192 ? 8192 : static_cast<DWORD>(size);
        if (!WriteConsoleW(console, text, chunk, &written, nullptr) || written == 0) return false;
        text += written;
        size -= written;
    }
    return true;
}

// For the console, which takes no raw bytes: one that is not GBK becomes U+FFFD.
std::wstring Utf16Of(const std::string& gbk) {
    std::wstring out;
    out.reserve(gbk.size());
    WalkGbk(
        gbk, [&out](wchar_t c) { out.push_back(c); }, [&out](char) { out.push_back(L'\xFFFD'); });
    return out;
}

void Emit(GbkDecoder& decoder, HANDLE out, bool console, const std::string& gbk) {
    if (console) {
        std::wstring text = Utf16Of(gbk);
        WriteConsoleText(out, text.data(), text.size());
    } else {
        std::string text = decoder.ToUtf8(gbk);
        WriteBytes(out, text.data(), text.size());
    }
}

}  // namespace

GbkDecoder::GbkDecoder() = default;

GbkDecoder::~GbkDecoder() = default;

std::string GbkDecoder::ToUtf8(const std::string& gbk) {
    std::string out;
    out.reserve(gbk.size() * 3 / 2 + 8);
    std::wstring run;
    WalkGbk(
        gbk, [&run](wchar_t c) { run.push_back(c); },
        [&](char byte) {
            AppendUtf8(run, &out);
            run.clear();
            out.push_back(byte);
        });
    AppendUtf8(run, &out);
    return out;
}

bool AutoConvertsOutput() {
    DWORD mode = 0;
    if (GetConsoleMode(HandleOf(1), &mode)) return true;
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetACP();
    return codePage == CP_UTF8;
}

bool OutputConverter::Start(std::string* error, const OutputRoute& route) {
    m_route = route;
    std::fflush(stdout);
    HANDLE pipeRead = nullptr, pipeWrite = nullptr;
    if (!CreatePipe(&pipeRead, &pipeWrite, nullptr, 0)) {
        *error = "cannot create the output pipe: " + LastSystemErrorText();
        return false;
    }
    // The pipe's end of fd 1 keeps the text mode fd 1 had, so that the bytes
    // through the converter are the ones that would have gone out directly.
    int textMode = _setmode(1, _O_BINARY);
    if (textMode != -1) _setmode(1, textMode);
    m_realStdout = _dup(1);
    const int writeFd =
        _open_osfhandle(reinterpret_cast<intptr_t>(pipeWrite), textMode == -1 ? _O_TEXT : textMode);
    if (m_realStdout < 0 || writeFd < 0 || _dup2(writeFd, 1) != 0) {
        *error = "cannot redirect standard output";
        if (writeFd >= 0)
            _close(writeFd);
        else
            CloseHandle(pipeWrite);
        CloseHandle(pipeRead);
        if (m_realStdout >= 0) _close(m_realStdout);
        m_realStdout = -1;
        return false;
    }
    // fd 1 holds a duplicate of the write end; with this one closed, putting
    // the real output back on fd 1 closes the pipe's last write end.
    _close(writeFd);
    SetStdHandle(STD_OUTPUT_HANDLE, HandleOf(1));
    DWORD mode = 0;
    m_console = GetConsoleMode(HandleOf(m_realStdout), &mode) != 0;
    m_pipeRead = reinterpret_cast<std::intptr_t>(pipeRead);
    m_thread = std::thread([this] { Pump(); });
    return true;
}

bool OutputConverter::ReadPipe(char* buffer, size_t capacity, size_t* got) {
    HANDLE pipe = reinterpret_cast<HANDLE>(m_pipeRead);
    DWORD count = 0;
    // Fails with ERROR_BROKEN_PIPE once the last write end is closed.
    if (!ReadFile(pipe, buffer, static_cast<DWORD>(capacity), &count, nullptr)) return false;
    *got = count;
    return true;
}

void OutputConverter::WriteScreen(GbkDecoder& decoder, const std::string& lines) {
    HANDLE out = HandleOf(m_realStdout);
    if (m_route.convert)
        Emit(decoder, out, m_console, lines);
    else
        WriteBytes(out, lines.data(), lines.size());
}

void OutputConverter::Finish() {
    if (!m_thread.joinable()) return;
    std::fflush(stdout);
    _dup2(m_realStdout, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, HandleOf(1));
    m_thread.join();
    CloseHandle(reinterpret_cast<HANDLE>(m_pipeRead));
    _close(m_realStdout);
    m_pipeRead = -1;
    m_realStdout = -1;
}

}  // namespace plexa_host
