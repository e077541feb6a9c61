// The summary's JSON document, written and read by this one piece of code
// (the run's --json, serve's and merge's files). Members in the order the
// README lists them; texts are UTF-8, a byte that is not becomes U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

struct RunSummary;
struct SeriesRecord;

using Json = nlohmann::ordered_json;

// The format members of the documents this host writes.
inline constexpr char kRunSummaryFormat[] = "plexa-host summary 2";
inline constexpr char kServeSummaryFormat[] = "plexa-host serve 2";

// The percentiles of the spectrum the summary lists ("percentiles_ns").
const std::vector<double>& SpectrumPercentiles();

Json SummaryToJson(const RunSummary& summary);
// One second of the time series, as a record of the summary's "series".
Json SeriesRecordJson(const SeriesRecord& record);
// The parts of a run summary the model holds, read back from its JSON;
// false with *error naming the member that is missing or of the wrong type.
bool SummaryFromJson(const Json& json, RunSummary* summary, std::string* error);
// The open-loop members of a summary, where it has them: "rate",
// "service_time_ns" and "stages". false with *error for one that is malformed.
bool PacingFromJson(const Json& json, RunSummary* summary, std::string* error);
// The summary's "series" as records, the members each has (a bridge's own
// counts aside), up to the first that is not of the documented shape.
void SeriesFromJson(const Json& json, std::vector<SeriesRecord>* series);

// The latency members of a summary from a histogram: "latency_ns",
// "percentiles_ns" and "histogram_ns".
void PutLatency(const CLatencyHistogram& histogram, Json* summary);

// Text of a document as written to a file: two-space indent, a final newline.
std::string JsonText(const Json& json);
bool WriteJsonFile(const Json& json, const std::string& path, std::string* error);
bool WriteSummaryJson(const RunSummary& summary, const std::string& path, std::string* error);
// Reads and parses one file whole (json_reader.h: no member twice, no number
// past a double, at most 64 levels deep); false with the reason in *error.
// `stopped`, when given, is asked while it reads and ends the reading.
bool ReadJsonFile(const std::string& path, Json* json, std::string* error,
                  const std::function<bool()>& stopped = {});

}  // namespace plexa_host
