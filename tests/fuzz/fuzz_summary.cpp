// Fuzzes the reading of a summary as plot and merge read one: the text is
// parsed whole, its shape checked member by member, and a summary that
// passes is merged on its own. A refusal names the file; what was taken
// reads back the same once written; and what merge makes of a summary that
// passed passes the same check (merge writes nothing of another shape).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/results/json_reader.h"
#include "host/results/run_summary.h"
#include "host/results/summary_check.h"
#include "host/results/summary_json.h"
#include "host/results/summary_merge.h"

using plexa_host::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json summary;
    std::string error;
    if (!plexa_host::ParseJsonText(text, "fuzz.json", &summary, &error) ||
        !plexa_host::CheckSummary(summary, "fuzz.json", &error)) {
        if (error.rfind("fuzz.json", 0) != 0) std::abort();
        return 0;
    }
    Json again;
    if (!plexa_host::ParseJsonText(plexa_host::JsonText(summary), "again", &again, &error) ||
        again != summary)
        std::abort();
    plexa_host::RunSummary model;
    plexa_host::SummaryFromJson(summary, &model, &error);
    Json merged;
    if (plexa_host::MergeSummaries({summary}, {"fuzz.json"}, &merged, &error)) {
        if (!plexa_host::CheckSummary(merged, "merged", &error)) std::abort();
        plexa_host::PrintMergedSummary(merged, "");
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
