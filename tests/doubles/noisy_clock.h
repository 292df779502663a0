#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>

#include "ports/clock.h"
#include "tests/doubles/fake_clock.h"

namespace ospush7::testing {

// Simulated time on a busy machine: a FakeClock whose sleeps may end late. `late` says, for the
// deadline of a sleep (or of a spin, which runs without sleeping and so is only held up while the
// process does not run at all), when the sleeper runs again.
class NoisyClock final : public Clock {
 public:
  using Late = std::function<TimePoint(TimePoint deadline, bool spinning)>;

  explicit NoisyClock(Late late) : late_(std::move(late)) {}

  TimePoint Now() const override { return fake_.Now(); }
  void SleepUntil(TimePoint deadline) override { fake_.SleepUntil(late_(deadline, false)); }
  void SpinUntil(TimePoint deadline) override { fake_.SleepUntil(late_(deadline, true)); }

  FakeClock& fake() { return fake_; }

 private:
  FakeClock fake_;
  Late late_;
};

// The first sleep that would end at or after `from` ends `by` late.
inline NoisyClock::Late LateOnce(TimePoint from, Duration by) {
  return [from, by, done = false](TimePoint deadline, bool spinning) mutable {
    if (done || spinning || deadline < from) return deadline;
    done = true;
    return deadline + by;
  };
}

// Scheduling noise: a share of the sleeps end late by a random time up to most_late, and every
// stall_every (counted from the clock's epoch) the process does not run for stall_length
// (another program's turn), so a sleep or spin that would end in that time ends with it.
struct SchedulingNoise {
  double late_share = 0;
  Duration most_late{};
  Duration stall_every{};
  Duration stall_length{};
  std::uint32_t seed = 1;
};

inline NoisyClock::Late Noisy(const SchedulingNoise& noise) {
  return [noise, random = std::mt19937(noise.seed)](TimePoint deadline, bool spinning) mutable {
    TimePoint wake = deadline;
    if (!spinning && noise.late_share > 0 &&
        std::bernoulli_distribution(noise.late_share)(random)) {
      const auto most = std::chrono::duration_cast<std::chrono::nanoseconds>(noise.most_late);
      wake += std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(
          std::uniform_int_distribution<std::int64_t>(0, most.count())(random)));
    }
    if (noise.stall_every.count() > 0) {
      const Duration into = wake.time_since_epoch() % noise.stall_every;
      if (into < noise.stall_length) wake += noise.stall_length - into;
    }
    return wake;
  };
}

}  // namespace ospush7::testing
