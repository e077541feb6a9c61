#include "host/results/result_writers.h"

#include <cstdio>
#include <utility>

#include "host/results/figure_format.h"
#include "host/results/hdr_log.h"
#include "host/results/output_paths.h"
#include "host/results/run_series.h"
#include "host/results/summary_json.h"

namespace plexa_host {

namespace {

class TextWriter final : public ResultWriter {
public:
    explicit TextWriter(std::string prefix) : m_prefix(std::move(prefix)) {}
    bool Write(const RunSummary& summary, std::string*) override {
        std::fputs(FormatSummary(summary, m_prefix).c_str(), stdout);
        std::fflush(stdout);
        if (summary.rate.Paced() && !summary.rate.held)
            std::fprintf(stderr,
                         "%swarning: the target rate was not held: %.0f requests/s started of %s/s asked "
                         "(%.1f%% below)\n",
                         m_prefix.c_str(), summary.rate.achieved,
                         FormatExactRate(summary.rate.target).c_str(), summary.rate.BelowTargetPercent());
        return true;
    }

private:
    std::string m_prefix;
};

class JsonWriter final : public ResultWriter {
public:
    explicit JsonWriter(std::string path) : m_path(std::move(path)) {}
    bool Write(const RunSummary& summary, std::string* error) override {
        return WriteSummaryJson(summary, m_path, error);
    }

private:
    std::string m_path;
};

class CsvWriter final : public ResultWriter {
public:
    explicit CsvWriter(std::string path) : m_path(std::move(path)) {}
    bool Write(const RunSummary& summary, std::string* error) override {
        return WriteOutputFile(m_path, SeriesCsv(summary.series), error);
    }

private:
    std::string m_path;
};

class HdrLogWriter final : public ResultWriter {
public:
    explicit HdrLogWriter(std::string path) : m_path(std::move(path)) {}
    bool Write(const RunSummary& summary, std::string* error) override {
        const std::string text =
            HdrLogText(summary.series, summary.startUnixSeconds, summary.startUtc, summary.warmupSeconds);
        return WriteHdrLog(text, m_path, error);
    }

private:
    std::string m_path;
};

}  // namespace

std::unique_ptr<ResultWriter> SummaryTextWriter(std::string prefix) {
    return std::make_unique<TextWriter>(std::move(prefix));
}

std::vector<std::unique_ptr<ResultWriter>> ResultFileWriters(const ResultFiles& files) {
    std::vector<std::unique_ptr<ResultWriter>> writers;
    if (!files.json.empty()) writers.push_back(std::make_unique<JsonWriter>(files.json));
    if (!files.csv.empty()) writers.push_back(std::make_unique<CsvWriter>(files.csv));
    if (!files.hdrLog.empty()) writers.push_back(std::make_unique<HdrLogWriter>(files.hdrLog));
    return writers;
}

}  // namespace plexa_host
