#include "host/cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/cli/run_gnuplot.h"
#include "host/results/figure_format.h"
#include "host/results/json_reader.h"
#include "host/results/summary_check.h"
#include "host/results/summary_json.h"
#include "host/results/summary_merge.h"

namespace plexa_host {

namespace {

// One run at a target rate: a point of the latency against the rate.
struct RatePoint {
    double target = 0, achieved = 0;
    double p99Ns = 0, serviceP99Ns = 0;
    bool held = true;
};

struct PlotRun {
    std::string title;
    double warmupSeconds = 0;
    std::string throughputData;
    std::string spectrumData;
    bool bench = false;
};

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The figures of one summary that the pictures draw, read member by member
// (the summary's shape checked before); false with the member at fault.
struct PlotFigures {
    std::string mode;
    double rate = 0;  // answers/s, or the benchmark's cycles/s
    double warmupSeconds = 0;
    // Per second of the series: where it begins, its length, its rate, whether in the warm-up.
    struct Second {
        double t = 0, seconds = 0, perSecond = 0;
        bool warmup = false;
    };
    std::vector<Second> seconds;
    bool paced = false;
    RatePoint point;
};

double NumberOr(JsonMembers& m, const char* key, double otherwise) {
    double value = otherwise;
    if (m.Has(key)) m.Number(key, &value, 0, static_cast<double>(kMostJsonCount));
    return value;
}

bool ReadPlotFigures(const Json& summary, const std::string& place, PlotFigures* f, std::string* error) {
    JsonMembers m(summary, place);
    std::string format;
    if (m.Text("format", &format) && format != kRunSummaryFormat)
        m.Refuse("format",
                 std::string("expected \"") + kRunSummaryFormat + "\" (plot draws runs), found another");
    if (m.Has("mode")) m.Text("mode", &f->mode);
    const bool bench = f->mode == "bench";
    if (bench && m.Has("bench")) {
        JsonMembers b = m.Object("bench");
        f->rate = NumberOr(b, "cycles_per_s", 0);
    } else if (!bench) {
        f->rate = NumberOr(m, "answers_per_s", 0);
    }
    f->warmupSeconds = NumberOr(m, "warmup_s", 0);
    if (m.Has("series")) {
        JsonList series = m.List("series");
        for (size_t i = 0; i < series.Size(); ++i) {
            JsonMembers r = series.Object(i);
            PlotFigures::Second second;
            second.seconds = NumberOr(r, "seconds", 0);
            second.t = NumberOr(r, "t_s", 0);
            if (bench) {
                const double cycles = NumberOr(r, "cycles", 0);
                second.perSecond = second.seconds > 0 ? cycles / second.seconds : 0;
            } else {
                second.perSecond = NumberOr(r, "answers_per_s", 0);
            }
            if (r.Has("warmup")) r.Flag("warmup", &second.warmup);
            f->seconds.push_back(second);
        }
    }
    // A run at a target rate: its point of the latency against the rate.
    if (m.Has("rate") && m.Has("service_time_ns")) {
        JsonMembers rate = m.Object("rate");
        JsonMembers service = m.Object("service_time_ns");
        RatePoint& p = f->point;
        p.target = NumberOr(rate, "target_per_s", 0);
        p.achieved = NumberOr(rate, "achieved_per_s", 0);
        if (rate.Has("held")) rate.Flag("held", &p.held);
        if (m.Has("latency_ns")) {
            JsonMembers latency = m.Object("latency_ns");
            p.p99Ns = NumberOr(latency, "p99", 0);
        }
        p.serviceP99Ns = NumberOr(service, "p99", 0);
        f->paced = p.target > 0;
    }
    if (m.Ok()) return true;
    *error = m.Error();
    return false;
}

// "a.json: asynchronous, 812 k answers/s" for the legend.
std::string TitleOf(const std::string& path, const PlotFigures& f) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name + ": " + f.mode + ", " + FormatRate(f.rate) +
           (f.mode == "bench" ? " cycles/s" : " answers/s");
}

// Seconds since the start and the rate of each second (the codec
// benchmark's cycles, the tests' answers); warm-up seconds marked.
std::string ThroughputData(const PlotFigures& f) {
    std::string out = "# t_s per_second warmup\n";
    for (const PlotFigures::Second& r : f.seconds)
        // At the middle of the second it stands for.
        out += Number(r.t + r.seconds / 2) + " " + Number(r.perSecond) + " " + (r.warmup ? "1" : "0") + "\n";
    return out;
}

// The whole spectrum from the buckets: for each bucket, the percentile of
// the samples at or below it and its bound, in microseconds.
std::string SpectrumData(const std::vector<Bucket>& buckets) {
    uint64_t total = 0;
    for (const Bucket& b : buckets) total += b.count;
    std::string out = "# percentile latency_us\n";
    if (total == 0) return out;
    uint64_t seen = 0;
    for (const Bucket& b : buckets) {
        if (seen == 0) out += "0 " + Number(b.upper_ns / 1e3) + "\n";
        seen += b.count;
        // The last sample sits half a sample short of 100 %, where the scale of nines ends.
        const double below = seen == total ? total - 0.5 : static_cast<double>(seen);
        out += Number(100.0 * below / static_cast<double>(total)) + " " + Number(b.upper_ns / 1e3) + "\n";
    }
    return out;
}

// Rate asked, rate achieved, the two p99s in microseconds and whether the rate was held, by rate.
std::string RateData(std::vector<RatePoint> points) {
    std::sort(points.begin(), points.end(),
              [](const RatePoint& a, const RatePoint& b) { return a.target < b.target; });
    std::string out = "# target_per_s achieved_per_s p99_us service_p99_us held\n";
    for (const RatePoint& p : points)
        out += Number(p.target) + " " + Number(p.achieved) + " " + Number(p.p99Ns / 1e3) + " " +
               Number(p.serviceP99Ns / 1e3) + " " + (p.held ? "1" : "0") + "\n";
    return out;
}

std::string RateScript(const std::string& data, const std::vector<RatePoint>& points,
                       const std::string& dir) {
    double low = points.front().target, high = low;
    for (const RatePoint& p : points) {
        low = std::min(low, p.target);
        high = std::max(high, p.target);
    }
    std::string s;
    s +=
        "\nset output " + GnuplotQuoted((std::filesystem::path(dir) / "latency_vs_rate.png").string()) + "\n";
    s += "set title 'Latency p99 against the target rate (open loop)'\n";
    s += "unset object 1\nunset label 1\nset xtics auto\n";
    s += "set xlabel 'target rate (requests per second)'\nset ylabel 'p99 latency'\n";
    s += "set logscale y\nset yrange [*:*]\nset format x '%.1s%c'\n";
    s += "set ytics ('1 us' 1, '10 us' 10, '100 us' 100, '1 ms' 1e3, '10 ms' 1e4, '100 ms' 1e5, '1 s' 1e6, "
         "'10 s' 1e7, '100 s' 1e8)\n";
    // A range of rates wider than twenty to one reads better on a log scale.
    s += high > 20 * low ? "set logscale x\nset xrange [*:*]\n" : "unset logscale x\nset xrange [0:*]\n";
    const std::string q = GnuplotQuoted(data);
    s += "plot " + q +
         " using 1:3 with linespoints lw 2 pt 7 lc 1 title 'p99 from the intended start (corrected)', \\\n"
         "     " +
         q +
         " using 1:4 with linespoints lw 2 pt 5 lc 2 title 'p99 service time (uncorrected)', \\\n"
         "     " +
         q +
         " using 1:($5 == 0 ? $3 : NaN) with points pt 6 ps 3 lc rgb 'red' "
         "title 'rate not held'\n";
    return s;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) *error = "cannot write " + path;
    return static_cast<bool>(file);
}

std::string Script(const std::vector<PlotRun>& runs, const std::string& dir) {
    const bool allBench = std::all_of(runs.begin(), runs.end(), [](const PlotRun& r) { return r.bench; });
    const bool anyBench = std::any_of(runs.begin(), runs.end(), [](const PlotRun& r) { return r.bench; });
    std::string s;
    s += "set terminal pngcairo size 1000,600 font 'Sans,11' noenhanced\n";
    s += "set output " + GnuplotQuoted((std::filesystem::path(dir) / "throughput.png").string()) + "\n";
    s += "set title 'Throughput second by second'\n";
    s += "set xlabel 'seconds since the start'\n";
    s += std::string("set ylabel '") +
         (allBench   ? "cycles per second"
          : anyBench ? "answers (benchmark: cycles) per second"
                     : "answers per second") +
         "'\n";
    s += "set format y '%.1s%c'\nset xrange [0:*]\nset yrange [0:*]\n";
    s += "set key outside bottom center horizontal\nset grid\n";
    double warmup = 0;
    for (const PlotRun& r : runs) warmup = std::max(warmup, r.warmupSeconds);
    if (warmup > 0)
        s += "set object 1 rect from 0, graph 0 to " + Number(warmup) +
             ", graph 1 fc rgb '#e8e8e8' fs solid noborder behind\n"
             "set label 1 'warm-up' at " +
             Number(warmup / 2) + ", graph 0.05 center\n";
    s += "plot ";
    for (size_t i = 0; i < runs.size(); ++i) {
        s += std::string(i ? ", \\\n     " : "") + GnuplotQuoted(runs[i].throughputData) +
             " using 1:2 with linespoints lw 2 pt 7 lc " + std::to_string(i + 1) + " title " +
             GnuplotQuoted(runs[i].title);
    }
    s += "\n\n";
    s += "set output " + GnuplotQuoted((std::filesystem::path(dir) / "latency.png").string()) + "\n";
    s += "set title 'Latency by percentile, after the warm-up (each step right is one more nine)'\n";
    s += "unset object 1\nunset label 1\n";
    s += "set xlabel 'percentile'\nset ylabel 'latency (us)'\nset logscale y\nset format y '%g'\n";
    s += "set yrange [*:*]\n";
    s += "nines(p) = p < 100 ? -log10(1 - p / 100.0) : NaN\n";
    s += "set xrange [0:*]\n";
    s += "set xtics ('0' 0, '50' nines(50), '90' 1, '99' 2, '99.9' 3, '99.99' 4, '99.999' 5, '99.9999' 6)\n";
    s += "plot ";
    for (size_t i = 0; i < runs.size(); ++i) {
        s += std::string(i ? ", \\\n     " : "") + GnuplotQuoted(runs[i].spectrumData) +
             " using (nines($1)):2 with steps lw 2 lc " + std::to_string(i + 1) + " title " +
             GnuplotQuoted(runs[i].title);
    }
    return s + "\n";
}

}  // namespace

std::string GnuplotQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out + "'";
}

CLI::App* AddPlotCommand(CLI::App& app, PlotOptions* options) {
    CLI::App* plot = app.add_subcommand(
        "plot",
        "Draw runs from their JSON summaries (--json) with gnuplot: throughput second by second\n"
        "and the latency percentile spectrum, several runs overlaid with a legend; runs at\n"
        "target rates (--rate) also as their p99 latency against the rate.");
    plot->footer("\nExample:\n  plexa-host plot before.json after.json -o plots\n");
    plot->add_option("RUN.json", options->inputs, "Run summaries to draw")
        ->type_name("")
        ->required()
        ->check(CLI::ExistingFile);
    plot->add_option("-o,--output", options->directory,
                     "Folder for throughput.png and latency.png, with their data and script")
        ->type_name("DIR")
        ->required();
    return plot;
}

int RunPlot(const PlotOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.directory, ec);
    if (ec) {
        std::fprintf(stderr, "[plot] cannot make %s: %s\n", options.directory.c_str(), ec.message().c_str());
        return 4;
    }
    std::vector<PlotRun> runs;
    std::vector<RatePoint> ratePoints;
    std::string error;
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& path = options.inputs[i];
        Json summary;
        std::vector<Bucket> buckets;
        PlotFigures figures;
        if (!ReadJsonFile(path, &summary, &error) || !CheckSummary(summary, path, &error) ||
            !ReadPlotFigures(summary, path, &figures, &error) ||
            !ReadHistogram(summary, path, &buckets, &error)) {
            std::fprintf(stderr, "[plot] %s\n", error.c_str());
            return 2;
        }
        PlotRun run;
        run.bench = figures.mode == "bench";
        run.title = TitleOf(path, figures);
        run.warmupSeconds = figures.warmupSeconds;
        const std::filesystem::path dir(options.directory);
        run.throughputData = (dir / ("run" + std::to_string(i + 1) + "_throughput.dat")).string();
        run.spectrumData = (dir / ("run" + std::to_string(i + 1) + "_latency.dat")).string();
        if (!WriteText(run.throughputData, ThroughputData(figures), &error) ||
            !WriteText(run.spectrumData, SpectrumData(buckets), &error)) {
            std::fprintf(stderr, "[plot] %s\n", error.c_str());
            return 4;
        }
        runs.push_back(std::move(run));
        if (figures.paced) ratePoints.push_back(figures.point);
    }
    std::string text = Script(runs, options.directory);
    std::vector<std::string> pictures = {"throughput.png", "latency.png"};
    if (!ratePoints.empty()) {
        const std::string data = (std::filesystem::path(options.directory) / "latency_vs_rate.dat").string();
        if (!WriteText(data, RateData(ratePoints), &error)) {
            std::fprintf(stderr, "[plot] %s\n", error.c_str());
            return 4;
        }
        text += RateScript(data, ratePoints, options.directory);
        pictures.push_back("latency_vs_rate.png");
    }
    const std::string script = (std::filesystem::path(options.directory) / "plot.gnuplot").string();
    if (!WriteText(script, text, &error) || !RunGnuplot(script, &error)) {
        std::fprintf(stderr, "[plot] %s\n", error.c_str());
        return 4;
    }
    for (const std::string& picture : pictures)
        std::printf("[plot] %s\n", (std::filesystem::path(options.directory) / picture).string().c_str());
    return 0;
}

}  // namespace plexa_host
