#include "host/linux/linux_sound.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <chrono>

namespace ospush7 {
namespace {

// KDGKBTYPE answers only on a Linux virtual console.
bool IsVirtualConsole(int fd) {
  char type = 0;
  return fd >= 0 && ioctl(fd, KDGKBTYPE, &type) == 0;
}

}  // namespace

LinuxSound::LinuxSound(int terminal_fd, TerminalIo& writer, Clock& clock)
    : terminal_fd_(terminal_fd),
      virtual_console_(IsVirtualConsole(terminal_fd)),
      writer_(writer),
      clock_(clock) {}

void LinuxSound::StartTone() {
  // The console's timer ends the tone by itself; the request does not wait.
  const unsigned long tone = (static_cast<unsigned long>(kToneMilliseconds) << 16) |
                             static_cast<unsigned long>(kTimerDivisor);
  if (!virtual_console_ || ioctl(terminal_fd_, KDMKTONE, tone) != 0) {
    writer_.Write("\a");
  }
  quiet_at_ = clock_.Now() + std::chrono::milliseconds(kToneMilliseconds);
}

void LinuxSound::WaitUntilQuiet() {
  if (quiet_at_) clock_.SleepUntil(*quiet_at_);
}

}  // namespace ospush7
