// The module writes its figures to the process's standard output. The tap
// carries descriptor 1 through a pipe and reads it on a thread of its own, so
// the benchmark can count the module's lines without the module knowing.
//
// Begin and End on the main thread only; the other calls from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plexa_bench {

// One result line of the codec benchmark: thread, cycles, interval.
struct CodecReport {
    int32_t thread;
    int64_t cycles;
    int64_t intervalMs;
};

class StdoutTap {
public:
    ~StdoutTap() { End(); }

    // From here on descriptor 1 feeds the tap. false with errno kept when the
    // pipe could not be made; standard output is then left as it was.
    bool Begin();
    // Puts descriptor 1 back and reads what is left in the pipe.
    void End();

    // Codec benchmark lines read so far, in order; `from` skips the first.
    std::vector<CodecReport> CodecReports(size_t from = 0) const;
    size_t CodecReportCount() const;
    uint64_t Lines() const { return m_lines.load(std::memory_order_relaxed); }
    // "TransferMsg err" and "err" lines: the module saying something went wrong.
    uint64_t ErrorLines() const { return m_errorLines.load(std::memory_order_relaxed); }
    // The last lines read, raw (GBK), oldest first; for a report on failure.
    std::vector<std::string> RecentLines() const;

private:
    void ReadLoop();
    void TakeLine(const std::string& line);

    int m_savedFd = -1;
    int m_readFd = -1;
    std::thread m_reader;

    mutable std::mutex m_mutex;  // guards the two vectors
    std::vector<CodecReport> m_codecReports;
    std::vector<std::string> m_recent;
    std::atomic<uint64_t> m_lines{0};
    std::atomic<uint64_t> m_errorLines{0};
};

// The integers of a line in order; the module's Chinese texts are GBK bytes
// above 0x7f, so they never read as digits.
std::vector<int64_t> NumbersIn(const std::string& line);

}  // namespace plexa_bench
