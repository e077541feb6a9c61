// Where a run's figures go when it ends. The run hands its summary to each
// writer it was asked for without knowing which they are: the text summary
// on standard output, and the files of --json, --csv and --hdr-log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/results/run_summary.h"

namespace plexa_host {

class ResultWriter {
public:
    virtual ~ResultWriter() = default;
    // false with *error (the file named) when the output could not be written.
    virtual bool Write(const RunSummary& summary, std::string* error) = 0;
};

// The files a run was asked to write; an empty path: not asked.
struct ResultFiles {
    std::string json;
    std::string csv;
    std::string hdrLog;
    std::string report;
};

// The text summary on stdout, each line marked with `prefix`, and the
// warning of a target rate not held on stderr. It cannot fail: the run
// checks the standard streams themselves at its end.
std::unique_ptr<ResultWriter> SummaryTextWriter(std::string prefix);

// One writer for each file of `files` that was asked for, in the order
// JSON, CSV, histogram log, report (named after the JSON file when there is one).
std::vector<std::unique_ptr<ResultWriter>> ResultFileWriters(const ResultFiles& files);

}  // namespace plexa_host
