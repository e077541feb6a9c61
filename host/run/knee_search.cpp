#include "host/run/knee_search.h"

#include <vector>

namespace plexa_host {

namespace {
// Narrowing stops once the gap is this share of the bad rate.
constexpr double kCloseEnough = 0.01;
}  // namespace

std::string SweepPlanProblem(const SweepPlan& plan) {
    if (!(plan.fromPerSecond > 0) || plan.toPerSecond < plan.fromPerSecond)
        return "--from must be above 0 and --to at least --from";
    if (!(plan.boundP99Seconds > 0)) return "--max-p99 must be above 0";
    return {};
}

bool StepWithinBound(const SweepStep& step, double boundP99Seconds) {
    return step.held && step.p99Ns != 0 && static_cast<double>(step.p99Ns) <= boundP99Seconds * 1e9;
}

SweepResult SearchKnee(const SweepPlan& plan, const SweepStepRunner& runStep,
                       const std::function<void(const SweepStep&, size_t)>& eachStep) {
    SweepResult result;
    result.boundP99Seconds = plan.boundP99Seconds;
    const double step =
        plan.stepPerSecond > 0 ? plan.stepPerSecond : (plan.toPerSecond - plan.fromPerSecond) / 7;
    double good = 0, bad = 0;
    auto run = [&](double rate, bool narrowing) {
        SweepStep s;
        s.targetPerSecond = rate;
        s.narrowing = narrowing;
        if (!runStep(rate, &s)) {
            result.cutShort = true;
            result.withinUpTo = good;
            return false;
        }
        s.withinBound = StepWithinBound(s, plan.boundP99Seconds);
        result.steps.push_back(s);
        if (eachStep) eachStep(s, result.steps.size());
        (s.withinBound ? good : bad) = rate;
        return true;
    };
    // The rising rates, each from its number (no sum of steps drifts), and the top itself last.
    std::vector<double> rising;
    for (int i = 0; step > 0 && plan.fromPerSecond + i * step < plan.toPerSecond * (1 - 1e-9); ++i)
        rising.push_back(plan.fromPerSecond + i * step);
    rising.push_back(plan.toPerSecond);
    for (double rate : rising) {
        if (!run(rate, false)) return result;
        if (bad != 0) break;
    }
    if (bad == 0) {
        result.kneePerSecond = good;
        result.kneeAtTop = true;
        return result;
    }
    for (int i = 0; i < plan.narrowings && good > 0 && bad - good > kCloseEnough * bad; ++i)
        if (!run((good + bad) / 2, true)) return result;
    result.kneePerSecond = good;
    return result;
}

}  // namespace plexa_host
