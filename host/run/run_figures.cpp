/*
 * Sums the answering service's counters into one set of figures, and subtracts two latency
 * histograms to get what was recorded between them.
 */
#include "host/run/run_figures.h"

#include "host/answer/answer_service.h"

namespace plexa_host {

AnswerFigures ReadAnswerFigures(const CAnswerService& answer) {
    AnswerFigures figures;
    auto add = [&figures](const AnswerCounts& counts) {
        figures.answered += counts.answers;
        figures.refusedPuts += counts.refusedByClient;
    };
    // Senders with an index of their own are added one by one, and OtherCounts brings in the rest.
    for (int32_t i = 0; i < CAnswerService::kMaxSenderIndex; ++i) add(answer.Counts(i));
    add(answer.OtherCounts());
    figures.refusedPuts += answer.RegistrationsRefusedByClient();
    figures.refusedForwards = answer.RefusedByService();
    figures.registrations = answer.Registrations();
    return figures;
}

CLatencyHistogram HistogramDifference(const CLatencyHistogram& now, const CLatencyHistogram& before) {
    CLatencyHistogram delta;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        uint64_t a = now.BucketAt(b), p = before.BucketAt(b);
        // Recorded at the bucket's highest value, so the percentiles read as the full histogram's do.
        uint64_t value = b == LatencyBuckets::kCount - 1 ? LatencyBuckets::Low(b) : LatencyBuckets::High(b);
        // A bucket that went from 5 to 7 adds 2; one that did not grow is skipped, which keeps the
        // unsigned subtraction from wrapping.
        if (a > p) delta.RecordMany(value, a - p);
    }
    return delta;
}

}  // namespace plexa_host
