#include <chrono>
#include <thread>

#include "ports/clock.h"

namespace ospush7 {

TimePoint SystemClock::Now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::SleepUntil(TimePoint deadline) {
  // Sleeps end late rather than early; the loop makes sure of "Now() >= deadline".
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

}  // namespace ospush7
