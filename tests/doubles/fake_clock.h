#pragma once

#include <chrono>

#include "ports/clock.h"

namespace ospush7::testing {

// Simulated monotonic time: it only moves when a test advances it or something sleeps.
class FakeClock final : public Clock {
 public:
  TimePoint Now() const override { return now_; }
  void SleepUntil(TimePoint deadline) override {
    ++sleeps_;
    if (deadline > now_) now_ = deadline;
  }

  void Advance(Duration by) { now_ += by; }
  // Time since the clock was made.
  Duration Elapsed() const { return now_ - kStart; }
  int Sleeps() const { return sleeps_; }

 private:
  // Far from the epoch, so that "a long time ago" can be expressed without underflow.
  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1000));
  TimePoint now_ = kStart;
  int sleeps_ = 0;
};

}  // namespace ospush7::testing
