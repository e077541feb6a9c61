#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "host/cli/output_converter.h"

namespace plexa_host {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

GbkDecoder::GbkDecoder() : m_cd(iconv_open("UTF-8", "GBK")) {}

GbkDecoder::~GbkDecoder() {
    if (m_cd != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(m_cd));
}

std::string GbkDecoder::ToUtf8(const std::string& gbk) {
    if (m_cd == reinterpret_cast<void*>(-1)) return gbk;
    iconv_t cd = static_cast<iconv_t>(m_cd);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    std::string out;
    out.reserve(gbk.size() * 3 / 2 + 8);
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // Not GBK (EILSEQ) or cut off at the end (EINVAL): keep the byte as it is.
        out.push_back(*in);
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

namespace {

// Whether the locale the user runs under uses UTF-8.
bool LocaleIsUtf8() {
    std::setlocale(LC_ALL, "");
    // Numbers in the summary and its JSON keep their decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) return false;
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// LANG=C or POSIX, as in CI logs and containers: the character set is ASCII,
// which says nothing about the terminal, and UTF-8 is what logs expect.
bool LocaleIsPlain() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

}  // namespace

bool AutoConvertsOutput() { return LocaleIsUtf8() || LocaleIsPlain(); }

bool OutputConverter::Start(std::string* error, const OutputRoute& route) {
    m_route = route;
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("cannot create the output pipe: ") + std::strerror(errno);
        return false;
    }
    m_realStdout = dup(STDOUT_FILENO);
    if (m_realStdout < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
        *error = std::string("cannot redirect standard output: ") + std::strerror(errno);
        if (m_realStdout >= 0) close(m_realStdout);
        close(fds[0]);
        close(fds[1]);
        m_realStdout = -1;
        return false;
    }
    close(fds[1]);
    fcntl(m_realStdout, F_SETFD, FD_CLOEXEC);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    m_pipeRead = fds[0];
    // stdout on a pipe would be fully buffered; lines must come out as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    m_thread = std::thread([this] { Pump(); });
    return true;
}

bool OutputConverter::ReadPipe(char* buffer, size_t capacity, size_t* got) {
    for (;;) {
        const ssize_t count = read(static_cast<int>(m_pipeRead), buffer, capacity);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        *got = static_cast<size_t>(count);
        return true;
    }
}

void OutputConverter::WriteScreen(GbkDecoder& decoder, const std::string& lines) {
    const std::string text = m_route.convert ? decoder.ToUtf8(lines) : lines;
    // The first failure is kept; reading goes on, so that no writer of fd 1 blocks on a full pipe.
    if (!WriteAll(m_realStdout, text.data(), text.size())) NoteWriteError(errno);
}

void OutputConverter::Finish() {
    if (!m_thread.joinable()) return;
    std::fflush(stdout);
    // Putting the real output back on fd 1 closes the pipe's last write end: the pump sees its end.
    dup2(m_realStdout, STDOUT_FILENO);
    m_thread.join();
    close(static_cast<int>(m_pipeRead));
    close(m_realStdout);
    m_pipeRead = -1;
    m_realStdout = -1;
}

}  // namespace plexa_host
