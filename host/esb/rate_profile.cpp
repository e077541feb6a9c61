#include "host/esb/rate_profile.h"

#include <cmath>

namespace plexa_host {

CRateProfile::CRateProfile(double perSecond) { m_pieces.push_back({0, kNever, perSecond, perSecond, 0}); }

CRateProfile::CRateProfile(const std::vector<RateStage>& stages) : m_staged(true) {
    double at = 0, rate = 0, count = 0;
    for (const RateStage& stage : stages) {
        // A stage of no length moves no request: it only sets where the next one begins.
        if (stage.seconds > 0) {
            m_pieces.push_back({at, stage.seconds, rate, stage.perSecond, count});
            count += (rate + stage.perSecond) / 2 * stage.seconds;
            at += stage.seconds;
        }
        rate = stage.perSecond;
    }
    m_stagesSeconds = at;
    m_pieces.push_back({at, kNever, rate, rate, count});
}

const CRateProfile::Piece& CRateProfile::PieceAt(double seconds) const {
    size_t i = 0;
    while (i + 1 < m_pieces.size() && seconds >= m_pieces[i + 1].start) ++i;
    return m_pieces[i];
}

double CRateProfile::RateAt(double seconds) const {
    const Piece& p = PieceAt(seconds);
    if (std::isinf(p.seconds)) return p.to;
    return p.from + (p.to - p.from) * (seconds - p.start) / p.seconds;
}

double CRateProfile::CountAt(double seconds) const {
    if (seconds <= 0) return 0;
    const Piece& p = PieceAt(seconds);
    const double into = seconds - p.start;
    const double slope = std::isinf(p.seconds) ? 0 : (p.to - p.from) / p.seconds;
    return p.countBefore + p.from * into + slope * into * into / 2;
}

double CRateProfile::TimeOfCount(double count) const {
    if (count <= 0) return 0;
    // The last piece that begins below the count (the count is reached
    // first where it ends): a pause at a rate of 0 adds nothing, so a count
    // beyond it is reached in a piece after it.
    size_t i = 0;
    while (i + 1 < m_pieces.size() && count > m_pieces[i + 1].countBefore) ++i;
    const Piece& p = m_pieces[i];
    const double left = count - p.countBefore;
    if (left == 0) return p.start;
    const double slope = std::isinf(p.seconds) ? 0 : (p.to - p.from) / p.seconds;
    // from * t + slope * t^2 / 2 = left, in the form that keeps its digits
    // when the slope is small against the rate.
    const double root = p.from * p.from + 2 * slope * left;
    const double below = p.from + std::sqrt(root > 0 ? root : 0);
    if (below <= 0) return kNever;
    const double into = 2 * left / below;
    if (!std::isinf(p.seconds) && into > p.seconds) return p.start + p.seconds;  // rounding at the end
    return p.start + into;
}

}  // namespace plexa_host
