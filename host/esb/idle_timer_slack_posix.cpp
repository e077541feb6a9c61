#include <sys/prctl.h>

#include "host/esb/idle_timer_slack.h"

namespace plexa_host {

// 0 gives the thread its default slack back.
void SetIdleTimerSlack(bool idle) { prctl(PR_SET_TIMERSLACK, idle ? kIdleTimerSlackNs : 0UL, 0UL, 0UL, 0UL); }

}  // namespace plexa_host
