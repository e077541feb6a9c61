// The target rate over time of an open-loop run: one constant rate, or
// stages in which the rate moves linearly from where the stage before left
// it (0 before the first) to the stage's own rate, over the stage's
// duration. After the last stage its rate holds.
//
// The requests due by a time are the rate's integral up to it, so that a
// schedule taken from it (the n-th request at TimeOfCount(n)) has no drift
// however long it runs, and a stage change moves no request.
//
// Immutable once made; any thread.
#pragma once

#include <limits>
#include <vector>

namespace plexa_host {

struct RateStage {
    double seconds = 0;    // 0: the rate jumps to `perSecond` at once
    double perSecond = 0;  // where the rate ends at the stage's end
};

class CRateProfile {
public:
    // A constant rate above 0, from the start on.
    explicit CRateProfile(double perSecond);
    // Stages from a rate of 0.
    explicit CRateProfile(const std::vector<RateStage>& stages);

    // The stages' total length; 0 for a constant rate.
    double StagesSeconds() const { return m_stagesSeconds; }
    bool Staged() const { return m_staged; }
    // The rate at `seconds` from the start.
    double RateAt(double seconds) const;
    // Requests due from the start to `seconds` (a fraction: the integral).
    double CountAt(double seconds) const;
    // When the count reaches `count`: the inverse of CountAt; kNever when
    // the rate has fallen to 0 before it.
    double TimeOfCount(double count) const;
    static constexpr double kNever = std::numeric_limits<double>::infinity();

private:
    // A piece in which the rate moves linearly; the last holds for ever.
    struct Piece {
        double start = 0;    // seconds from the start
        double seconds = 0;  // its length; infinite for the last
        double from = 0, to = 0;
        double countBefore = 0;
    };
    const Piece& PieceAt(double seconds) const;

    std::vector<Piece> m_pieces;
    double m_stagesSeconds = 0;
    bool m_staged = false;
};

}  // namespace plexa_host
