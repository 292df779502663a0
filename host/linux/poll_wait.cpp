#include "host/linux/poll_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "host/linux/signals.h"
#include "host/linux/timespec.h"

namespace ospush7 {

WaitOutcome WaitForDescriptor(int fd, short events, std::optional<TimePoint> deadline,
                              BreakWake on_break) {
  const bool wake = on_break == BreakWake::kWake;
  for (;;) {
    if (wake && BreakFlagSet()) return WaitOutcome::kBreak;

    // Without a wake-up pipe the flag is looked at every 20 ms.
    const bool no_pipe = wake && BreakWakeFd() < 0;
    std::optional<TimePoint> until = deadline;
    if (no_pipe) {
      const TimePoint tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      if (!until || tick < *until) until = tick;
    }
    timespec timeout{};
    timespec* timeout_pointer = nullptr;
    if (until) {
      timeout = ToTimespec(*until - std::chrono::steady_clock::now());
      timeout_pointer = &timeout;
    }

    pollfd fds[2] = {{fd, events, 0}, {BreakWakeFd(), POLLIN, 0}};
    const nfds_t count = wake && fds[1].fd >= 0 ? 2 : 1;
    const int ready = ppoll(fds, count, timeout_pointer, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kHangup;
    }
    if (fds[0].revents & events) return WaitOutcome::kReady;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitOutcome::kHangup;
    if (wake && BreakFlagSet()) return WaitOutcome::kBreak;
    if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      return WaitOutcome::kTimeout;
    }
    // A wake-up byte without the flag (the flag was cleared meanwhile) would make every later
    // poll return at once: take it out, then wait on.
    if (count == 2 && (fds[1].revents & POLLIN)) DrainBreakWakeFd();
  }
}

}  // namespace ospush7
