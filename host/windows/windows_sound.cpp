#include "host/windows/windows_sound.h"

#include <windows.h>

#include <chrono>

namespace ospush7 {

WindowsSound::~WindowsSound() {
  if (player_.joinable()) player_.join();
}

void WindowsSound::StartTone() {
  if (player_.joinable()) player_.join();
  player_ = std::thread([] { Beep(kFrequency, kToneMilliseconds); });
  quiet_at_ = clock_.Now() + std::chrono::milliseconds(kToneMilliseconds);
}

void WindowsSound::WaitUntilQuiet() {
  if (quiet_at_) clock_.SleepUntil(*quiet_at_);
  if (player_.joinable()) player_.join();
}

}  // namespace ospush7
