#pragma once

#include <optional>
#include <thread>

#include "ports/clock.h"
#include "ports/sound.h"

namespace ospush7 {

// The tone through Beep. Beep plays for its whole length on some systems and returns at once on
// others, so it runs on a thread of its own and the program times the tone by its own clock.
class WindowsSound final : public Sound {
 public:
  explicit WindowsSound(Clock& clock) : clock_(clock) {}
  ~WindowsSound() override;
  WindowsSound(const WindowsSound&) = delete;
  WindowsSound& operator=(const WindowsSound&) = delete;

  void StartTone() override;
  void WaitUntilQuiet() override;

  static constexpr unsigned kFrequency = 1193182 / 1492;
  static constexpr unsigned kToneMilliseconds = 247;

 private:
  Clock& clock_;
  std::thread player_;
  std::optional<TimePoint> quiet_at_;
};

}  // namespace ospush7
