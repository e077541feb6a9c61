/*
 * Turns the measurements in a run's results.tsv into a Markdown table on standard output and a
 * small data file for plotting. Repeated measurements are first reduced to a median, with the
 * lowest and highest kept beside it, and the table is then built by looking figures up by name. A
 * missing figure reads as NaN, stays NaN through the ratios and is shown as n/a, so a partial run
 * still gives a table; some rows are left out instead when their key is absent. Nothing is printed
 * to standard output until the whole table has been built.
 */
#include "bench/system_report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/results/figure_format.h"

namespace plexa_bench {

namespace {

using Figures = std::map<std::string, double>;
// The lowest and highest round of a figure measured more than once.
using Spreads = std::map<std::string, std::pair<double, double>>;

// A figure measured in several rounds counts with its median.
Figures ReadFigures(const std::string& path, Spreads* spreads) {
    // Collects the rounds of a key before reducing them, so they may stand anywhere in the file. A
    // file that cannot be opened yields no lines and therefore an empty map.
    std::map<std::string, std::vector<double>> rounds;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // The key is the text before the first tab and the value the number after it:
        // "async.ours.1", a tab and "5200" adds 5200 to that key's rounds. Text behind the number
        // is ignored.
        rounds[line.substr(0, tab)].push_back(std::atof(line.c_str() + tab + 1));
    }
    Figures figures;
    for (auto& [key, values] : rounds) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        // A key measured once gets no spread, which is how RateOf knows to leave the brackets off.
        if (n > 1) (*spreads)[key] = {values.front(), values.back()};
        // The values are sorted by now, so 30, 10, 20 gives the middle one, 20, and 10, 20, 30, 40
        // gives (20 + 30) / 2 = 25. There is at least one value, since a key is created by adding
        // one.
        figures[key] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    return figures;
}

bool Has(const Figures& f, const std::string& key) { return f.count(key) != 0; }
// NaN marks a figure that was not measured. Comparisons with it are false, which would read as a
// missed goal, so callers test for NaN separately and hand the result to Met.
double Get(const Figures& f, const std::string& key) {
    auto found = f.find(key);
    return found == f.end() ? NAN : found->second;
}

std::string Rate(double v) { return std::isnan(v) ? "n/a" : plexa_host::FormatRate(v); }

// The format must take exactly one double. The text is cut to 31 characters, so units placed in
// the format have to stay short.
std::string Number(double v, const char* format) {
    if (std::isnan(v)) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// A rate with the spread of its rounds, so that a noisy run shows as one.
std::string RateOf(const Figures& f, const Spreads& spreads, const std::string& key) {
    std::string text = Rate(Get(f, key));
    auto found = spreads.find(key);
    if (found != spreads.end())
        text += " (" + Rate(found->second.first) + "–" + Rate(found->second.second) + ")";
    return text;
}

// An unknown figure gives n/a whatever the second argument says, so callers may pass a comparison
// made with NaN.
std::string Met(bool known, bool met) { return !known ? "n/a" : met ? "**yes**" : "**no**"; }

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "model name") == 0) {
            const size_t colon = line.find(':');
            // Steps over the colon and the space after it, leaving just the model's name.
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Writes one table line with six cells, in the order of the header that WriteReport prints. An
// empty string leaves its cell blank, as in rows without a goal to judge.
void Row(std::ostream& out, const std::string& figure, const std::string& ours, const std::string& other,
         const std::string& ratio, const std::string& goal, const std::string& met) {
    out << "| " << figure << " | " << ours << " | " << other << " | " << ratio << " | " << goal << " | "
        << met << " |\n";
}

}  // namespace

bool WriteReport(const std::string& dir) {
    Spreads spreads;
    const Figures f = ReadFigures(dir + "/results.tsv", &spreads);
    // Adds the bracketed spread to a median. Rows that call Rate directly show the bare value,
    // mostly where it is computed or serves as a baseline.
    auto rate = [&](const std::string& key) { return RateOf(f, spreads, key); };
    // One of these three figures is enough to go on; the report is refused when all of them are
    // missing.
    if (!Has(f, "async.ours.1") && !Has(f, "sync.ours.1") && !Has(f, "codec.ours.1")) {
        std::fprintf(stderr, "plexa-bench-system: no figures in %s/results.tsv\n", dir.c_str());
        return false;
    }
    std::ostringstream out;

    // Zeroed first, so the release prints as empty text if uname fails.
    struct utsname system {};
    uname(&system);
    char date[64];
    // The run's own start when it noted one, else the time of the report.
    std::time_t now =
        Has(f, "run.started") ? static_cast<std::time_t>(Get(f, "run.started")) : std::time(nullptr);
    // gmtime matches the UTC written into the format; local time would make the label wrong.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    out << "Machine: ";
    if (Has(f, "run.cores"))
        out << Number(Get(f, "run.cores"), "%.0f") << " cores for the run (its affinity) of ";
    out << sysconf(_SC_NPROCESSORS_ONLN) << " online, " << CpuModel() << ", Linux " << system.release << "; "
        << date;
    if (Has(f, "run.load1"))
        out << "; load average " << Number(Get(f, "run.load1"), "%.1f") << " at the start";
    if (Has(f, "run.load1.end")) out << ", " << Number(Get(f, "run.load1.end"), "%.1f") << " at the end";
    out << ". Rates are the median of the rounds, the lowest and highest round in brackets.\n\n";

    out << "| figure | ours | peer / baseline | ratio | goal | met |\n";
    out << "|---|---:|---:|---:|---|---|\n";
    for (int n : {1, 2, 4, 8}) {
        const std::string k = std::to_string(n);
        const std::string s = k + " sender" + (n > 1 ? "s" : "");
        const double ours = Get(f, "async.ours." + k);
        const double peer = Get(f, "async.peer." + k);
        // If either side is missing the ratio is NaN, so this one value serves both as the printed
        // figure and as the test for whether the goal can be judged.
        const double ratio = ours / peer;
        // The 1.5× goal is judged at one sender; for 2, 4 and 8 the same row is shown without a
        // verdict.
        const bool goal = n == 1;
        Row(out, "async answers/s, " + s + " (peer: ZeroMQ DEALER/ROUTER, one pair per sender)",
            rate("async.ours." + k), rate("async.peer." + k), Number(ratio, "%.2f×"),
            goal ? "≥ 1.5×" : "(shown)", goal ? Met(!std::isnan(ratio), ratio >= 1.5) : "");
        // The two comparisons below are made for 2, 4 and 8 senders.
        if (n == 1) continue;
        const double spread = Get(f, "async.peer_spread." + k);
        Row(out, "async answers/s, " + s + " (peer: the same, every sender spread over every echo thread)",
            rate("async.ours." + k), rate("async.peer_spread." + k), Number(ours / spread, "%.2f×"),
            "≥ 1.25×", Met(!std::isnan(ours / spread), ours / spread >= 1.25));
        const double dispatch = Get(f, "ceiling.dispatch." + k);
        Row(out, "async answers/s, " + s + " (the dispatch ceiling: round robin, worker queues, windows)",
            rate("async.ours." + k), rate("ceiling.dispatch." + k), Number(ours / dispatch, "%.2f×"),
            "(shown)", "");
    }
    {
        const double four = Get(f, "async.ours.4");
        const double eight = Get(f, "async.ours.8");
        // The verdict compares the rates themselves, not the rounded ratio: a fall of 0.3 % prints
        // as 1.00× and is still answered with no.
        Row(out, "async answers/s, 8 senders against 4", rate("async.ours.8"), rate("async.ours.4"),
            Number(eight / four, "%.2f×"), "≥ 1× (no fall)", Met(!std::isnan(eight / four), eight >= four));
    }
    if (Has(f, "async.ours.100")) {
        double peak = 0;
        int peakAt = 1;
        for (int n : {1, 2, 4, 8}) {
            const double v = Get(f, "async.ours." + std::to_string(n));
            // A missing count is NaN and fails this test, so it is passed over; on a tie the
            // smaller sender count stays. With 2, 5, 6 and 5 million the peak is 6 million at 4
            // senders, and 100 senders then need 4.8 million.
            if (v > peak) {
                peak = v;
                peakAt = n;
            }
        }
        const double many = Get(f, "async.ours.100");
        Row(out,
            "async answers/s, 100 senders and 100 workers against the peak (" + std::to_string(peakAt) +
                " sender" + (peakAt > 1 ? "s" : "") + ")",
            rate("async.ours.100"), Rate(peak), Number(many / peak, "%.2f×"), "≥ 0.8×",
            Met(!std::isnan(many / peak), many >= 0.8 * peak));
    }
    if (Has(f, "workers.8000.short_run_s")) {
        // The wall time includes the 0.1 s of the run itself, so meeting the goal leaves at most
        // 0.4 s for loading, starting, stopping and reporting.
        const double wall = Get(f, "workers.8000.short_run_s");
        Row(out,
            "8,000 idle workers on 2 cores: a 0.1 s run's wall time, seconds (load, start, run, stop, "
            "report)",
            Number(wall, "%.2f"), "", "", "≤ 0.5 (start within it)", Met(!std::isnan(wall), wall <= 0.5));
        const double answered = Get(f, "workers.8000.answered");
        Row(out, "8,000 workers on 2 cores: requests answered in a 1 s run", Number(answered, "%.0f"), "", "",
            "> 0", Met(!std::isnan(answered), answered > 0));
    }
    for (int n : {1, 2, 4, 8}) {
        const std::string k = std::to_string(n);
        // These hand-off rates are measured against the ring here and become the yardstick for the
        // full async path in the next loop. The goal is judged at 1 and 4 pairs.
        const double handoff = Get(f, "ceiling." + k);
        const double ring = Get(f, "ceiling.ring." + k);
        Row(out,
            "bare hand-off (factory, queue, taker, release) vs a minimal ring with a 332-byte copy, " + k +
                " pair" + (n > 1 ? "s" : ""),
            rate("ceiling." + k), rate("ceiling.ring." + k), Number(handoff / ring, "%.2f×"),
            n == 1 || n == 4 ? "≥ 0.7×" : "(shown)",
            n == 1 || n == 4 ? Met(!std::isnan(handoff / ring), handoff / ring >= 0.7) : "");
    }
    for (int n : {1, 2, 4, 8}) {
        const std::string k = std::to_string(n);
        const double ours = Get(f, "async.ours." + k);
        // The ratio tells how much of the bare hand-off rate the whole path keeps: 3 million
        // answers against 5 million hand-offs is 0.60×.
        const double ceiling = Get(f, "ceiling." + k);
        Row(out,
            "async vs our bare hand-off (factory, queue, taker, release), " + k + " pair" +
                (n > 1 ? "s" : ""),
            rate("async.ours." + k), rate("ceiling." + k), Number(ours / ceiling, "%.2f×"), "(shown)", "");
    }
    for (int n : {1, 8}) {
        const std::string k = std::to_string(n);
        // The row is dropped when there was no measurement, which is why the verdict below can
        // treat the figure as known.
        if (!Has(f, "instructions." + k)) continue;
        const double per = Get(f, "instructions." + k);
        Row(out,
            "instructions per answer, " + k + " sender" + (n > 1 ? "s" : "") +
                " (callgrind over the window, every thread, waits included)",
            Number(per, "%.0f"), "1200", Number(per / 1200.0, "%.2f×"), "≤ 1200", Met(true, per <= 1200.0));
    }
    if (Has(f, "lines.both")) {
        // The message's life is the same at any sender count; more senders add
        // the shared round-robin line and the window lines every worker books.
        Row(out,
            "message cache lines written per request, 1 and 8 senders: sender's side / worker's side / both "
            "(lackey store trace of one life)",
            Number(Get(f, "lines.sender"), "%.0f") + " / " + Number(Get(f, "lines.worker"), "%.0f") + " / " +
                Number(Get(f, "lines.both"), "%.0f"),
            Number(Get(f, "lines.object"), "%.0f") + " lines in the message", "", "(shown)", "");
    }
    if (Has(f, "margin.large.rss_kb")) {
        const double large = Get(f, "margin.large.rss_kb");
        const double small = Get(f, "margin.small.rss_kb");
        const double messages = Get(f, "margin.large.messages") - Get(f, "margin.small.messages");
        // Subtracting the small run cancels the memory both runs have in common and leaves the
        // cost of the extra messages. For example, 250,000 KiB less 50,000 KiB is 204,800,000
        // bytes; over 400,000 extra messages that is 512 bytes each, or 0.85× of the 600 allowed.
        const double per = (large - small) * 1024.0 / messages;
        Row(out,
            "bytes per live message at the margin (plexa-host, 4 full windows of 100,000 against 1,000: " +
                Number(large / 1024.0, "%.0f") + " against " + Number(small / 1024.0, "%.0f") + " MiB)",
            Number(per, "%.0f"), "600", Number(per / 600.0, "%.2f×"), "≤ 600",
            Met(!std::isnan(per), per <= 600));
    }
    for (int n : {1, 4}) {
        const std::string k = std::to_string(n);
        const std::string s = k + " sender" + (n > 1 ? "s" : "");
        // This setup is optional in the results, so its throughput and p99 rows are left out
        // together.
        if (!Has(f, "sync.ours_answer_workers." + k)) continue;
        const double ours = Get(f, "sync.ours_answer_workers." + k);
        const double peer = Get(f, "sync.peer." + k);
        Row(out,
            "sync round trips/s, " + s + ", the answering service on " + k + " thread" + (n > 1 ? "s" : "") +
                " of its own (peer: ZeroMQ REQ/REP)",
            rate("sync.ours_answer_workers." + k), rate("sync.peer." + k), Number(ours / peer, "%.2f×"),
            "≥ 2×", Met(!std::isnan(ours / peer), ours >= 2.0 * peer));
        // Latency is better when lower, so a ratio under 1 is the good direction here, opposite to
        // the throughput row above.
        const double o = Get(f, "sync.ours_answer_workers." + k + ".span.p99");
        const double q = Get(f, "sync.peer." + k + ".span.p99");
        Row(out, "sync round trip p99 µs, " + s + ", the answering service on threads of its own",
            Number(o, "%.1f"), Number(q, "%.1f"), Number(o / q, "%.2f×"), "below peer",
            Met(!std::isnan(o / q), o < q));
    }
    for (int n : {1, 4}) {
        const std::string k = std::to_string(n);
        const std::string s = k + " sender" + (n > 1 ? "s" : "");
        const double ours = Get(f, "sync.ours." + k);
        const double peer = Get(f, "sync.peer." + k);
        const double ratio = ours / peer;
        Row(out, "sync round trips/s, " + s + ", answered inline (peer: ZeroMQ REQ/REP)",
            rate("sync.ours." + k), rate("sync.peer." + k), Number(ratio, "%.2f×"), "(shown)", "");
        // A second peer figure, set against the same inline rate; without it the comparison with
        // the ordinary peer stands alone.
        if (Has(f, "sync.peer_busy." + k)) {
            const double busy = Get(f, "sync.peer_busy." + k);
            Row(out, "sync round trips/s, " + s + " (peer: ZeroMQ REQ/REP, both ends busy-polling)",
                rate("sync.ours." + k), rate("sync.peer_busy." + k), Number(ours / busy, "%.2f×"), "(shown)",
                "");
        }
        for (const char* p : {"p50", "p90", "p99", "p999"}) {
            // The keys are put together from sender count and percentile, such as
            // "sync.ours.4.span.p99".
            const double o = Get(f, "sync.ours." + k + ".span." + p);
            const double q = Get(f, "sync.peer." + k + ".span." + p);
            Row(out, std::string("sync round trip ") + p + " µs, " + s + ", answered inline",
                Number(o, "%.1f"), Number(q, "%.1f"), Number(o / q, "%.2f×"), "(shown)", "");
        }
        if (n > 1) {
            // Sender by sender: round trips/s, then p50 / p99 in µs.
            auto list = [&](const std::string& who) {
                std::string text;
                for (int i = 0; i < n; ++i) {
                    // One entry per sender, numbered from 0: for four senders the first key is
                    // "sync.ours.4.sender0", and ".p50" and ".p99" are appended to it for the
                    // latencies.
                    const std::string key = "sync." + who + "." + k + ".sender" + std::to_string(i);
                    // The separator goes before each entry but the first, so the cell neither
                    // begins nor ends with one.
                    if (i) text += "; ";
                    text += Rate(Get(f, key)) + " " + Number(Get(f, key + ".p50"), "%.1f") + "/" +
                            Number(Get(f, key + ".p99"), "%.0f");
                }
                return text;
            };
            Row(out, "sync per sender, " + s + ": round trips/s p50/p99 µs", list("ours"), list("peer"), "",
                "(shown)", "");
        }
    }
    for (int n : {4, 8}) {
        const std::string k = std::to_string(n);
        // Both sides of this row are our own rates: the first with a single worker, the second
        // with as many workers as senders. A ratio near 1 means the additional workers bring
        // little.
        const double one = Get(f, "async.ours_one_worker." + k);
        const double many = Get(f, "async.ours." + k);
        Row(out, "async answers/s, " + k + " senders, 1 worker (baseline: " + k + " workers)", Rate(one),
            Rate(many), Number(one / many, "%.2f×"), "(shown)", "");
    }
    for (int n : {4, 8}) {
        const std::string k = std::to_string(n);
        const double one = Get(f, "sync.ours_one_worker." + k);
        // The p99 goes into the row's label, since the ratio column is taken by the throughput
        // comparison.
        const double p99 = Get(f, "sync.ours_one_worker." + k + ".span.p99");
        const double peer = Get(f, "sync.peer." + k);
        Row(out,
            "sync round trips/s, " + k + " senders, 1 worker (p99 " + Number(p99, "%.1f") + " µs)" +
                (Has(f, "sync.peer." + k) ? " (peer: ZeroMQ REQ/REP)" : ""),
            Rate(one), Rate(peer), Number(one / peer, "%.2f×"), "(shown)", "");
    }
    if (Has(f, "codec_cycle.Esb_ns")) {
        const double ours = Get(f, "codec_cycle.Esb_ns");
        // Each entry holds the key to look up, the name to print and the factor by which that
        // codec must be slower than ours.
        const struct {
            const char* key;
            const char* name;
            double goal;
        } others[] = {{"codec_cycle.ProtobufTyped_ns", "protobuf", 3.0},
                      {"codec_cycle.FlatBuffersTyped_ns", "FlatBuffers", 1.0}};
        for (const auto& o : others) {
            // These are times, so the ratio is theirs over ours and higher is better: 100 ns
            // against 350 ns gives 3.50×, which meets a goal of 3.
            const double other = Get(f, o.key);
            Row(out,
                std::string("codec cycle ns, typed schemas, 1 thread (esb_codec_bench; peer: ") + o.name +
                    ")",
                Number(ours, "%.0f"), Number(other, "%.0f"), Number(other / ours, "%.2f×"),
                "≥ " + Number(o.goal, "%.0f") + "×", Met(!std::isnan(other / ours), other >= o.goal * ours));
        }
    }
    // Both CPU figures are required, as each row sets the bridge against the bare client.
    if (Has(f, "nats.bare.cpu_us") && Has(f, "nats.bridge.cpu_us")) {
        // CPU time per answer is a cost, so its goal is an upper limit of 1.5 times the bare
        // client. The rate that follows is judged the other way, by a lower limit of 0.8.
        const double bare = Get(f, "nats.bare.cpu_us");
        const double bridge = Get(f, "nats.bridge.cpu_us");
        Row(out,
            "over NATS, generator CPU µs per answer, 1 answering process, 4 pinned cores (peer: a bare "
            "libnats "
            "client)",
            Number(bridge, "%.2f"), Number(bare, "%.2f"), Number(bridge / bare, "%.2f×"), "≤ 1.5×",
            Met(!std::isnan(bridge / bare), bridge <= 1.5 * bare));
        const double bareRate = Get(f, "nats.bare.answers_per_s");
        const double bridgeRate = Get(f, "nats.bridge.answers_per_s");
        Row(out, "over NATS, answers/s, the same (peer: the bare libnats client)",
            rate("nats.bridge.answers_per_s"), rate("nats.bare.answers_per_s"),
            Number(bridgeRate / bareRate, "%.2f×"), "≥ 0.8×",
            Met(!std::isnan(bridgeRate / bareRate), bridgeRate >= 0.8 * bareRate));
    }
    // Read once, outside the loop, because it is the baseline for every thread count.
    const double single = Get(f, "codec.ours.1");
    for (int n : {1, 2, 4, 8}) {
        const std::string k = std::to_string(n);
        const double total = Get(f, "codec.ours." + k);
        // The ratio compares totals while the two cells before it show rates per thread. A total
        // of 40 million on 8 threads against 6 million on one prints 5 million per thread and
        // 6.67×; perfect scaling would be 8×.
        const double scale = total / single;
        Row(out,
            "codec benchmark cycles/s per thread, " + k + " thread" + (n > 1 ? "s" : "") +
                " (the module's lines; baseline: 1 thread)",
            Rate(total / n), Rate(single), Number(scale, "%.2f×"), n > 1 ? "(shown)" : "(baseline)", "");
    }
    if (Has(f, "memory.peak_kb")) {
        const double senders = Get(f, "memory.senders");
        const double bytes = Get(f, "memory.request_bytes");
        // Two windows of 1000 requests for each sender, converted from bytes: 4 senders with
        // 500-byte requests give 4,000,000 / 1024, about 3906 KiB.
        const double bound = 2.0 * 1000.0 * senders * bytes / 1024.0;  // KiB
        // The base is taken before the start, so this is the memory that the run itself added at
        // its peak.
        const double above = Get(f, "memory.peak_kb") - Get(f, "memory.base_kb");
        const double growth = Get(f, "memory.end_kb") - Get(f, "memory.settled_kb");
        const std::string run =
            Number(senders, "%.0f") + " senders, " + Number(Get(f, "memory.seconds"), "%.0f") + " s";
        Row(out,
            "async peak RSS above base, KiB (" + run + "; bound 2 × 1000 × senders × " +
                Number(bytes, "%.0f") + " B request)",
            Number(above, "%.0f"), Number(bound, "%.0f"), Number(above / bound, "%.2f×"), "(shown)", "");
        // A leak keeps rising; a pool that fills rises and then stays flat.
        const int seconds = static_cast<int>(Get(f, "memory.seconds"));
        const std::string second = "memory.rss_kb.";
        int lastRise = 0;
        for (int t = 2; t <= seconds; ++t) {
            // Keeps the last second whose sample exceeded the one before. Samples of 100, 120,
            // 120, 130 and 130 give 4; a missing sample is NaN and does not count as a rise, and 0
            // means none was seen.
            if (Get(f, second + std::to_string(t)) > Get(f, second + std::to_string(t - 1))) lastRise = t;
        }
        // Integer division picks the sample: a run of 60 or 61 seconds is measured from second 30.
        const double half = Get(f, "memory.end_kb") - Get(f, second + std::to_string(seconds / 2));
        // Up to 1024 KiB still counts as no growth, which leaves room for small fluctuations; a
        // shrinking process passes as well.
        Row(out, "async RSS growth from 10 s to the end, KiB (" + run + ")", Number(growth, "%.0f"), "0", "",
            "no growth", Met(!std::isnan(growth), growth <= 1024));
        Row(out,
            "async RSS growth over the second half of the run, KiB (last rise at " +
                std::to_string(lastRise) + " s)",
            Number(half, "%.0f"), "0", "", "no growth", Met(!std::isnan(half), half <= 1024));
        const double pooled = Get(f, "memory.pooled_messages");
        // The added memory is spread over the messages made: 40,000 KiB over 80,000 messages is
        // 512 bytes each. Dividing that by the request size gives the last ratio. Everything
        // resident above the base is included, not just message storage.
        Row(out, "async messages the factory made / resident bytes per message at the peak (" + run + ")",
            Number(pooled, "%.0f"), Number(above * 1024.0 / pooled, "%.0f B"),
            Number(above * 1024.0 / pooled / bytes, "%.1f× the request"), "(shown)", "");
        Row(out, "async base RSS, KiB (client initialised, before the start)",
            Number(Get(f, "memory.base_kb"), "%.0f"), "", "", "(shown)", "");
    }
    if (Has(f, "module.error_lines")) {
        // A count of exactly 0 is required. The figure is known to exist at this point, so the
        // verdict cannot be n/a.
        Row(out, "module error lines (\"TransferMsg err\", \"err\") over the run",
            Number(Get(f, "module.error_lines"), "%.0f"), "", "", "0",
            Met(true, Get(f, "module.error_lines") == 0));
    }

    // Printed in one piece, so a run refused earlier leaves standard output empty.
    std::fputs(out.str().c_str(), stdout);

    // Replaces the plot data of an earlier report in the same directory. Each line holds a sender
    // count and three medians without their spreads.
    std::ofstream plot(dir + "/throughput.dat");
    plot << "# senders ours peer ceiling\n";
    for (int n : {1, 2, 4, 8}) {
        const std::string k = std::to_string(n);
        plot << n << ' ' << Get(f, "async.ours." + k) << ' ' << Get(f, "async.peer." + k) << ' '
             << Get(f, "ceiling." + k) << '\n';
    }
    return true;
}

}  // namespace plexa_bench
