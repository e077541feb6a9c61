#include "host/run/module_lines.h"

#include <cstdint>
#include <cstring>

namespace plexa_host {

namespace {

// The benchmark's report as the client prints it, in GBK, cut at its
// numbers: "Esb测试结果：线程号：%d  次数：%d   时间间隔：%d ms  速度：%d个/s  ".
// Read byte by byte: the C library's scanf would read the GBK bytes in the
// locale's character set.
constexpr const char* kBenchReportParts[] = {
    "Esb\xb2\xe2\xca\xd4\xbd\xe1\xb9\xfb\xa3\xba\xcf\xdf\xb3\xcc\xba\xc5\xa3\xba",  // Esb测试结果：线程号：
    "\xb4\xce\xca\xfd\xa3\xba",                                                     // 次数：
    "\xca\xb1\xbc\xe4\xbc\xe4\xb8\xf4\xa3\xba",                                     // 时间间隔：
    "\xcb\xd9\xb6\xc8\xa3\xba",                                                     // 速度：, after "ms"
};

// Reads `literal` at *at, blanks before it skipped.
bool Take(const std::string& line, size_t* at, const char* literal) {
    while (*at < line.size() && line[*at] == ' ') ++*at;
    const size_t length = std::strlen(literal);
    if (line.compare(*at, length, literal) != 0) return false;
    *at += length;
    return true;
}

// A decimal number of at most 18 digits at *at, after blanks.
bool TakeNumber(const std::string& line, size_t* at, long long* value) {
    while (*at < line.size() && line[*at] == ' ') ++*at;
    const bool negative = *at < line.size() && line[*at] == '-';
    if (negative) ++*at;
    size_t digits = 0;
    long long v = 0;
    while (*at < line.size() && line[*at] >= '0' && line[*at] <= '9' && digits < 18) {
        v = v * 10 + (line[*at] - '0');
        ++*at;
        ++digits;
    }
    *value = negative ? -v : v;
    return digits != 0;
}

constexpr char kTransferError[] = "TransferMsg err";
constexpr char kRoundError[] = "err";

// The line without its end ("\n", or "\r\n" where the C runtime writes text mode).
std::string Bare(const std::string& line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return line.substr(0, end);
}

}  // namespace

bool ParseBenchReport(const std::string& line, int32_t* thread, int32_t* cycles, int32_t* intervalMs) {
    long long numbers[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == 3 && !Take(line, &at, "ms")) return false;
        if (!Take(line, &at, kBenchReportParts[i]) || !TakeNumber(line, &at, &numbers[i])) return false;
    }
    if (numbers[0] < 0 || numbers[0] > 100 || numbers[1] < 0 || numbers[1] > INT32_MAX || numbers[2] <= 0 ||
        numbers[2] > INT32_MAX)
        return false;
    *thread = static_cast<int32_t>(numbers[0]);
    *cycles = static_cast<int32_t>(numbers[1]);
    *intervalMs = static_cast<int32_t>(numbers[2]);
    return true;
}

void ModuleLineCounter::Read(const std::string& line) {
    int32_t thread = 0, cycles = 0, intervalMs = 0;
    const bool report = ParseBenchReport(line, &thread, &cycles, &intervalMs);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_figures.linesSeen = true;
    if (report) {
        m_allCycles += static_cast<uint64_t>(cycles);
        if (!m_warm) {
            ++m_figures.benchReportsInWarmup;
            return;
        }
        BenchThreadFigures& figures = m_figures.bench[thread];
        figures.cycles += static_cast<uint64_t>(cycles);
        figures.intervalMs += static_cast<uint64_t>(intervalMs);
        ++figures.reports;
    } else if (const std::string bare = Bare(line); bare == kTransferError || bare == kRoundError) {
        ++m_figures.errorLines;
        if (bare == kTransferError) ++m_figures.transferErrorLines;
    }
}

void ModuleLineCounter::EndWarmup() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warm = true;
}

ModuleFigures ModuleLineCounter::Figures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_figures;
}

uint64_t ModuleLineCounter::CyclesSoFar() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allCycles;
}

}  // namespace plexa_host
