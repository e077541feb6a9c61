#include "host/run/stage_tracker.h"

namespace plexa_host {

StageTracker::StageTracker(const std::vector<RateStage>& stages, int32_t senders, double firstRequestAt,
                           bool measuring)
    : m_senders(senders) {
    double at = firstRequestAt, rate = 0;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (stages[i].seconds > 0)
            m_planned.push_back(
                {static_cast<int32_t>(i + 1), at, stages[i].seconds, rate, stages[i].perSecond});
        at += stages[i].seconds;
        rate = stages[i].perSecond;
    }
    // Nothing was paced before the first request: the figures begin at nought.
    m_begin.at = firstRequestAt;
    m_open = measuring;
}

double StageTracker::NextEnd() const {
    if (m_current >= m_planned.size()) return -1;
    const Planned& p = m_planned[m_current];
    return p.start + p.seconds;
}

void StageTracker::Take(const StageSnapshot& snapshot, bool measuring) {
    while (m_current < m_planned.size() && snapshot.at >= NextEnd()) {
        if (m_open) Close(m_planned[m_current], m_begin, snapshot);
        ++m_current;
        m_begin = snapshot;
        m_open = measuring;
    }
    if (measuring && !m_open) {
        m_begin = snapshot;
        m_open = true;
    }
}

void StageTracker::Finish(const StageSnapshot& snapshot) {
    if (m_current < m_planned.size() && m_open && snapshot.at > m_begin.at)
        Close(m_planned[m_current], m_begin, snapshot);
    m_current = m_planned.size();
}

void StageTracker::Close(const Planned& stage, const StageSnapshot& from, const StageSnapshot& to) {
    StageFigures f;
    f.index = stage.index;
    f.startSeconds = stage.start;
    f.seconds = stage.seconds;
    f.fromPerSecond = stage.from;
    f.toPerSecond = stage.to;
    f.measuredSeconds = to.at - from.at;
    f.targetRequests = to.expected - from.expected;
    f.started = to.started > from.started ? to.started - from.started : 0;
    f.achievedPerSecond = f.measuredSeconds > 0 ? static_cast<double>(f.started) / f.measuredSeconds : 0;
    f.held = RateHeld(f.targetRequests, f.started, m_senders);
    const CLatencyHistogram latency = HistogramDifference(to.lifetimes, from.lifetimes);
    const CLatencyHistogram service = HistogramDifference(to.serviceTimes, from.serviceTimes);
    f.p50Ns = latency.Percentile(0.50);
    f.p99Ns = latency.Percentile(0.99);
    f.serviceP50Ns = service.Percentile(0.50);
    f.serviceP99Ns = service.Percentile(0.99);
    m_figures.push_back(f);
    m_spans.emplace_back(from.at, to.at);
}

void StageTracker::Recount(const std::function<uint64_t(double at)>& startedBy) {
    for (size_t i = 0; i < m_figures.size(); ++i) {
        StageFigures& f = m_figures[i];
        const uint64_t from = startedBy(m_spans[i].first), to = startedBy(m_spans[i].second);
        f.started = to > from ? to - from : 0;
        f.achievedPerSecond = f.measuredSeconds > 0 ? static_cast<double>(f.started) / f.measuredSeconds : 0;
        f.held = RateHeld(f.targetRequests, f.started, m_senders);
    }
}

}  // namespace plexa_host
