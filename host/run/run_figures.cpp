/*
 * Adds up the answering service's counters into one AnswerFigures: the loop takes the senders with
 * an index of their own, OtherCounts the rest. timedOut keeps its 0.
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
    for (int32_t i = 0; i < CAnswerService::kMaxSenderIndex; ++i) add(answer.Counts(i));
    add(answer.OtherCounts());
    // Refused registrations count as refused puts too.
    figures.refusedPuts += answer.RegistrationsRefusedByClient();
    figures.refusedForwards = answer.RefusedByService();
    figures.registrations = answer.Registrations();
    return figures;
}

}  // namespace plexa_host
