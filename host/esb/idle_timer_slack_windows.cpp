#include "host/esb/idle_timer_slack.h"

namespace plexa_host {

// Windows coalesces timers on its own; there is no per-thread setting.
void SetIdleTimerSlack(bool) {}

}  // namespace plexa_host
