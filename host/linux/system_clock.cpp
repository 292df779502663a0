#include <time.h>

#include <cerrno>
#include <chrono>

#include "ports/clock.h"

namespace ospush7 {

// steady_clock is CLOCK_MONOTONIC here, so its time points are the kernel's absolute deadlines.
static_assert(std::chrono::steady_clock::is_steady);

TimePoint SystemClock::Now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::SleepUntil(TimePoint deadline) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (since_epoch <= 0) return;
  timespec until{};
  until.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
  until.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  // Signals (a break) interrupt the sleep; it goes on to the same absolute deadline.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace ospush7
