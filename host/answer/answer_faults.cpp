/*
 * Decides by counting, not at random, what happens to a request. The constructor copies the
 * options and settles which of two shared counters the run needs. A caller takes a number from one
 * of them and passes it to a const test that only does arithmetic on it, so a given number gets
 * the same verdict on whichever thread it lands.
 */
#include "host/answer/answer_faults.h"

#include "host/answer/answer_service.h"

namespace plexa_host {

CAnswerFaults::CAnswerFaults(const AnswerOptions& options)
    : m_seed(options.seed),
      m_refuseEvery(options.refuseEvery),
      m_dropEvery(options.dropEvery),
      m_duplicateEvery(options.duplicateEvery),
      m_delayEvery(options.delayEvery),
      m_misaddressEvery(options.misaddressEvery),
      m_processingMs(options.processingMs),
      m_delayMs(options.delayMs),
      m_misaddressIndex(options.misaddressIndex),
      m_numberDelivered(options.refuseEvery != 0),
      m_numberAccepted(options.dropEvery != 0 || options.delayEvery != 0 || options.misaddressEvery != 0 ||
                       options.duplicateEvery != 0) {}

uint32_t CAnswerFaults::NumberDelivered() {
    return m_numberDelivered ? m_delivered.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
}

uint32_t CAnswerFaults::NumberAccepted() {
    return m_numberAccepted ? m_accepted.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
}

AnswerPlan CAnswerFaults::Plan(uint32_t accepted) const {
    AnswerPlan plan;
    // Seed 1 with a drop every 3 hits numbers 2, 5 and 8, since 2 + 1 divides by 3. Returning here
    // leaves the other fields at their defaults.
    if (Meets(accepted, m_dropEvery)) {
        plan.drop = true;
        return plan;
    }
    plan.processingMs = m_processingMs;
    // From here the faults add up: with seed 0, delay every 2 and misaddress every 3 both hit
    // number 6.
    if (Meets(accepted, m_delayEvery)) {
        plan.delay = true;
        plan.delayMs = m_delayMs;
    }
    if (Meets(accepted, m_misaddressEvery)) {
        plan.misaddress = true;
        plan.misaddressIndex = m_misaddressIndex;
    }
    plan.duplicate = Meets(accepted, m_duplicateEvery);
    return plan;
}

}  // namespace plexa_host
