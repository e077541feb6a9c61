#include "host/run/load_shape.h"

namespace plexa_host {

LoadShape ChooseLoadShape(const RunOptions& options, const Chain& chain) {
    LoadShape shape;
    if (!options.stages.empty())
        shape.stages = options.stages;
    else if (options.rate > 0)
        shape.rate = options.rate;
    else if (!chain.stages.empty())
        shape.stages = chain.stages;
    else
        shape.rate = chain.rate;
    if (chain.mode == "bench") shape = LoadShape();
    shape.durationSeconds = options.durationSeconds;
    if (!shape.stages.empty() && !options.durationGiven) {
        shape.durationSeconds = CRateProfile(shape.stages).StagesSeconds();
        shape.endsWithStages = true;
    }
    if (options.warmupSeconds >= 0)
        shape.warmupSeconds = options.warmupSeconds;
    else
        shape.warmupSeconds = shape.stages.empty() ? DefaultWarmupSeconds(shape.durationSeconds) : 0;
    return shape;
}

}  // namespace plexa_host
