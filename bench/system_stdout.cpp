/*
 * Diverts descriptor 1 into a pipe and turns the bytes back into lines, which are counted, kept
 * for a failure report and, when they are codec results, parsed into numbers. Begin installs the
 * pipe and starts the reader thread; ReadLoop splits what arrives and hands each line to TakeLine;
 * End restores the descriptor, which lets the reader finish. The two vectors are shared with
 * callers under a mutex, while the line counters are atomics read without it.
 */
#include "bench/system_stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plexa_bench {

namespace {

// "Esb测试结果：" in GBK: the start of a codec benchmark result line.
constexpr char kCodecReportStart[] = "Esb\xb2\xe2\xca\xd4\xbd\xe1\xb9\xfb";
constexpr size_t kRecentKept = 32;

}  // namespace

// Each run of digits becomes one number and everything else merely separates: "a12-3.5" gives 12,
// 3 and 5, so signs and decimal points are lost.
std::vector<int64_t> NumbersIn(const std::string& line) {
    std::vector<int64_t> numbers;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] < '0' || line[i] > '9') {
            ++i;
            continue;
        }
        int64_t value = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') value = value * 10 + (line[i++] - '0');
        numbers.push_back(value);
    }
    return numbers;
}

bool StdoutTap::Begin() {
    if (m_savedFd >= 0) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Text still buffered by stdio goes to the old output first; otherwise it would come out
    // through the pipe and count as tapped lines.
    std::fflush(stdout);
    m_savedFd = dup(STDOUT_FILENO);
    if (m_savedFd < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
        // The close calls may overwrite errno, which the caller is to find as the failure left it.
        int saved = errno;
        close(fds[0]);
        close(fds[1]);
        if (m_savedFd >= 0) close(m_savedFd);
        m_savedFd = -1;
        errno = saved;
        return false;
    }
    // With this copy left open, read would never return 0 and the join in End would hang.
    close(fds[1]);
    m_readFd = fds[0];
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

void StdoutTap::End() {
    if (m_savedFd < 0) return;
    std::fflush(stdout);
    // The pipe's last writer goes with descriptor 1, so the reader sees its end.
    dup2(m_savedFd, STDOUT_FILENO);
    close(m_savedFd);
    m_savedFd = -1;
    // Joined before m_readFd is closed, since the reader uses that descriptor until the pipe is
    // drained.
    if (m_reader.joinable()) m_reader.join();
    close(m_readFd);
    m_readFd = -1;
}

void StdoutTap::ReadLoop() {
    char chunk[8192];
    std::string pending;
    for (;;) {
        ssize_t got = read(m_readFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            TakeLine(pending.substr(start, end - start));
        }
        // The part after the last newline waits for the next read: "ab\ncd" delivers "ab" and
        // keeps "cd".
        pending.erase(0, start);
    }
    if (!pending.empty()) TakeLine(pending);
}

void StdoutTap::TakeLine(const std::string& line) {
    m_lines.fetch_add(1, std::memory_order_relaxed);
    if (line == "TransferMsg err" || line == "err") m_errorLines.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (line.compare(0, sizeof kCodecReportStart - 1, kCodecReportStart) == 0) {
        // Thread, cycles, interval, speed; the speed is worked out again from the first three.
        std::vector<int64_t> n = NumbersIn(line.substr(sizeof kCodecReportStart - 1));
        if (n.size() >= 3) m_codecReports.push_back({static_cast<int32_t>(n[0]), n[1], n[2]});
    }
    if (m_recent.size() == kRecentKept) m_recent.erase(m_recent.begin());
    m_recent.push_back(line);
}

std::vector<CodecReport> StdoutTap::CodecReports(size_t from) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A caller can note CodecReportCount and pass it here later to get just the reports read
    // since.
    if (from >= m_codecReports.size()) return {};
    return std::vector<CodecReport>(m_codecReports.begin() + static_cast<std::ptrdiff_t>(from),
                                    m_codecReports.end());
}

size_t StdoutTap::CodecReportCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codecReports.size();
}

std::vector<std::string> StdoutTap::RecentLines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recent;
}

}  // namespace plexa_bench
