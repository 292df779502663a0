#pragma once

#include <optional>

#include "ports/clock.h"
#include "ports/sound.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The speaker of a Linux virtual console (KDMKTONE); on any other terminal, or where the console
// refuses the tone, one bell (BEL) per tone through the terminal writer.
class LinuxSound final : public Sound {
 public:
  // terminal_fd is used only for the KDMKTONE request; the bell goes through writer.
  LinuxSound(int terminal_fd, TerminalIo& writer, Clock& clock);

  void StartTone() override;
  void WaitUntilQuiet() override;

  // 1193182/1492 Hz for 247 ms: the PC timer's divisor and the tone's length.
  static constexpr int kTimerDivisor = 1492;
  static constexpr int kToneMilliseconds = 247;

 private:
  int terminal_fd_;
  bool virtual_console_;
  TerminalIo& writer_;
  Clock& clock_;
  std::optional<TimePoint> quiet_at_;
};

}  // namespace ospush7
