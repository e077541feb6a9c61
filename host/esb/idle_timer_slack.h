// How late the system may end the timed sleeps of a thread whose queue is
// idle. Thousands of idle worker threads that each time out every few tens
// of milliseconds cost one timer interrupt per time-out; a slack lets the
// system end many of them at one interrupt. A taker leaves the slack as soon
// as an entry comes, so busy queues keep exact time-outs.
#pragma once

namespace plexa_host {

// The calling thread's idle waits may end up to kIdleTimerSlackNs late
// (true), or its default slack again (false). Does nothing where the system
// has no such setting.
void SetIdleTimerSlack(bool idle);
inline constexpr unsigned long kIdleTimerSlackNs = 5000000;  // 5 ms

}  // namespace plexa_host
