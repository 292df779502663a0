#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ports/clock.h"

namespace ospush7::testing {

// Simulated monotonic time: it only moves when a test advances it or something sleeps. Past
// its limit it aborts the process (the test, benchmark or fuzz run fails with the message), so
// a fault that makes the code wait for ever in simulated time ends instead of spinning; no
// handler of the code under test can swallow an abort.
class FakeClock final : public Clock {
 public:
  // Far longer than any test needs (none runs 10 simulated minutes); a wait for ever in 1 ms
  // steps reaches it within seconds.
  static constexpr Duration kDefaultLimit = std::chrono::hours(1);

  explicit FakeClock(Duration limit = kDefaultLimit) : limit_(limit) {}

  TimePoint Now() const override { return now_; }
  void SleepUntil(TimePoint deadline) override {
    ++sleeps_;
    if (deadline > now_) MoveTo(deadline);
  }

  void Advance(Duration by) { MoveTo(now_ + by); }
  // Time since the clock was made.
  Duration Elapsed() const { return now_ - kStart; }
  int Sleeps() const { return sleeps_; }

 private:
  // Far from the epoch, so that "a long time ago" can be expressed without underflow.
  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1000));

  void MoveTo(TimePoint to) {
    now_ = to;
    if (now_ - kStart > limit_) {
      std::fprintf(
          stderr,
          "FakeClock: simulated time passed its limit of %lld s: the code under test "
          "waits for something that never comes\n",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
      std::abort();
    }
  }

  Duration limit_;
  TimePoint now_ = kStart;
  int sleeps_ = 0;
};

}  // namespace ospush7::testing
