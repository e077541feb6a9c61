// How exactly the request pacer keeps a target rate, without the module:
// SENDERS threads take their slots for SECONDS at RATE requests a second in
// all, as the senders of a test do, and each records how late it went on
// after its slot.
//
//   pacer_accuracy RATE SENDERS SECONDS
//
// Prints one line: the rate asked and achieved, the lateness percentiles and
// the processor time the senders spent (std::clock: the process's, here the
// senders' alone) as a share of one core per sender.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "host/esb/esb_message.h"
#include "host/esb/latency_histogram.h"
#include "host/esb/request_pacer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pacer_accuracy RATE SENDERS SECONDS\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const int senders = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    if (rate <= 0 || senders < 1 || seconds <= 0) return 2;

    plexa_host::CRequestPacer pacer(rate, senders);
    std::vector<plexa_host::CLatencyRecorder> lateness(static_cast<size_t>(senders));
    std::vector<uint64_t> requests(static_cast<size_t>(senders), 0);
    std::atomic<bool> stop{false};
    const std::clock_t cpuStart = std::clock();
    const int64_t start = plexa_host::EsbNowNs();
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, i] {
            while (!stop.load(std::memory_order_relaxed)) {
                const int64_t slot = pacer.AwaitSlot();
                const int64_t late = plexa_host::EsbNowNs() - slot;
                lateness[static_cast<size_t>(i)].Record(late > 0 ? static_cast<uint64_t>(late) : 0);
                ++requests[static_cast<size_t>(i)];
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int64_t end = plexa_host::EsbNowNs();
    const int64_t started = pacer.Started();
    stop.store(true);
    pacer.EndWaits();
    for (std::thread& t : threads) t.join();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

    plexa_host::CLatencyHistogram all;
    for (const auto& recorder : lateness) recorder.AddTo(all);
    const double wall = static_cast<double>(end - start) / 1e9;
    const double achieved = static_cast<double>(started) / wall;
    const auto s = all.Summarize();
    std::printf(
        "rate %.0f senders %d seconds %.2f achieved %.1f below_pct %.3f late_p50_ns %llu late_p99_ns %llu "
        "late_p999_ns %llu late_max_ns %llu cpu_per_sender_pct %.1f\n",
        rate, senders, wall, achieved, 100.0 * (1 - achieved / rate), static_cast<unsigned long long>(s.p50),
        static_cast<unsigned long long>(s.p99), static_cast<unsigned long long>(s.p999),
        static_cast<unsigned long long>(s.max), 100.0 * cpu / wall / senders);
    return 0;
}
