/*
 * Hands one finished RunSummary to each output that was asked for, behind the common ResultWriter
 * interface. ResultFileWriters builds one writer for each path given, and SummaryTextWriter makes
 * the one for the console. A writer keeps only its destination and labels; Write does the
 * formatting and the output in one call, mostly through the helpers of the other result modules.
 * The writers share no state, so one does not depend on another having run.
 */
#include "host/results/result_writers.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "host/results/figure_format.h"
#include "host/results/hdr_log.h"
#include "host/results/output_paths.h"
#include "host/results/run_report.h"
#include "host/results/run_series.h"
#include "host/results/summary_json.h"
#include "host/text/console_lines.h"

namespace plexa_host {

namespace {

class TextWriter final : public ResultWriter {
public:
    explicit TextWriter(std::string prefix) : m_prefix(std::move(prefix)) {}
    // Leaves the error parameter unused and returns true in every case: a target rate that was
    // missed is a warning on stderr, not a failed write.
    bool Write(const RunSummary& summary, std::string*) override {
        std::fputs(FormatSummary(summary, m_prefix).c_str(), stdout);
        // Flushed before anything goes to stderr, so that the warning follows the summary when
        // both streams end in the same place.
        std::fflush(stdout);
        // A run without a target rate has nothing to miss, so only paced runs can warn.
        if (summary.rate.Paced() && !summary.rate.held) {
            char text[160];
            std::snprintf(text, sizeof text, "%.0f requests/s started of %s/s asked (%.1f%% below)",
                          summary.rate.achieved, FormatExactRate(summary.rate.target).c_str(),
                          summary.rate.BelowTargetPercent());
            const std::string warning = m_prefix + "warning: the target rate was not held: ";
            std::fputs(WrapLines(warning, m_prefix + "  ", text).c_str(), stderr);
        }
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
        // The whole CSV is built in memory first; a path of "-" sends it to the kept standard
        // output.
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

class ReportWriter final : public ResultWriter {
public:
    ReportWriter(std::string path, std::string name) : m_path(std::move(path)), m_name(std::move(name)) {}
    bool Write(const RunSummary& summary, std::string* error) override {
        // WriteReport takes a list of summaries and a list of names; a single run passes one of
        // each, and the two must stay matched.
        return WriteReport({SummaryToJson(summary)}, {m_name}, m_path, error);
    }

private:
    std::string m_path;
    std::string m_name;
};

}  // namespace

std::unique_ptr<ResultWriter> SummaryTextWriter(std::string prefix) {
    return std::make_unique<TextWriter>(std::move(prefix));
}

std::vector<std::unique_ptr<ResultWriter>> ResultFileWriters(const ResultFiles& files) {
    std::vector<std::unique_ptr<ResultWriter>> writers;
    // An empty path means the output was not asked for. The order of these tests is the order of
    // the writers in the returned list.
    if (!files.json.empty()) writers.push_back(std::make_unique<JsonWriter>(files.json));
    if (!files.csv.empty()) writers.push_back(std::make_unique<CsvWriter>(files.csv));
    if (!files.hdrLog.empty()) writers.push_back(std::make_unique<HdrLogWriter>(files.hdrLog));
    if (!files.report.empty()) {
        // The report calls the run by its JSON file when there is one: out/run.json with
        // out/page.html gives "run.json", and without the JSON file the name is "page.html".
        const std::string& named = files.json.empty() ? files.report : files.json;
        writers.push_back(
            std::make_unique<ReportWriter>(files.report, std::filesystem::path(named).filename().string()));
    }
    return writers;
}

}  // namespace plexa_host
