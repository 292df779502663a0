#include <time.h>

#include <cerrno>
#include <chrono>

#include "host/linux/timespec.h"
#include "ports/clock.h"

namespace ospush7 {

// steady_clock is CLOCK_MONOTONIC here, so its time points are the kernel's absolute deadlines.
static_assert(std::chrono::steady_clock::is_steady);

TimePoint SystemClock::Now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::SleepUntil(TimePoint deadline) {
  if (deadline.time_since_epoch().count() <= 0) return;
  const timespec until = ToTimespec(deadline.time_since_epoch());
  // Signals (a break) interrupt the sleep; it goes on to the same absolute deadline.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace ospush7
