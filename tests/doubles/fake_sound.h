#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "ports/clock.h"
#include "ports/sound.h"

namespace ospush7 {

// The speaker: records when each tone started on the given clock; a tone plays 247 ms, and
// WaitUntilQuiet sleeps on that clock until the last one has ended.
class FakeSound final : public Sound {
 public:
  static constexpr std::chrono::milliseconds kToneLength{247};

  explicit FakeSound(Clock& clock) : clock_(clock) {}

  std::function<void(std::string_view)> on_event;  // "tone"
  std::vector<TimePoint> tone_starts;
  int quiet_waits = 0;

  void StartTone() override {
    tone_starts.push_back(clock_.Now());
    if (on_event) on_event("tone");
  }

  void WaitUntilQuiet() override {
    ++quiet_waits;
    if (!tone_starts.empty() && clock_.Now() < tone_starts.back() + kToneLength) {
      clock_.SleepUntil(tone_starts.back() + kToneLength);
    }
  }

 private:
  Clock& clock_;
};

}  // namespace ospush7
