#pragma once

#include <chrono>

namespace ospush7 {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Monotonic time and sleeping to an absolute deadline; tests pass a simulated clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Returns once Now() >= deadline. A break request does not cut the sleep short.
  virtual void SleepUntil(TimePoint deadline) = 0;
  // Returns once Now() >= deadline without giving up the processor: a wait of a few microseconds
  // that a sleep would overshoot by its wake-up latency.
  virtual void SpinUntil(TimePoint deadline) { SleepUntil(deadline); }
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override;
  void SleepUntil(TimePoint deadline) override;
  void SpinUntil(TimePoint deadline) override {
    while (Now() < deadline) {
    }
  }
};

}  // namespace ospush7
