#include "host/linux/poll_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "host/linux/signals.h"
#include "host/linux/timespec.h"

namespace ospush7 {

namespace {

// Without a wake-up pipe the break flag is looked at this often.
constexpr std::chrono::milliseconds kBreakFlagTick{20};

// When the next ppoll must return at the latest: the caller's deadline, or sooner where the break
// flag has to be looked at without a wake-up pipe.
std::optional<TimePoint> NextWake(std::optional<TimePoint> deadline, bool watch_flag) {
  if (!watch_flag) return deadline;
  const TimePoint tick = std::chrono::steady_clock::now() + kBreakFlagTick;
  return !deadline || tick < *deadline ? tick : *deadline;
}

// What one ppoll's result means for the wait; nothing when it goes on.
std::optional<WaitOutcome> OutcomeOf(int ready, const pollfd& watched, short events,
                                     const BreakSignals* breaks,
                                     std::optional<TimePoint> deadline) {
  if (watched.revents & events) return WaitOutcome::kReady;
  if (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitOutcome::kHangup;
  if (breaks != nullptr && breaks->Pending()) return WaitOutcome::kBreak;
  if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
    return WaitOutcome::kTimeout;
  }
  return std::nullopt;
}

}  // namespace

WaitOutcome WaitForDescriptor(int fd, short events, std::optional<TimePoint> deadline,
                              BreakSignals* breaks) {
  const int wake_fd = breaks != nullptr ? breaks->WakeFd() : -1;
  for (;;) {
    if (breaks != nullptr && breaks->Pending()) return WaitOutcome::kBreak;

    const std::optional<TimePoint> until = NextWake(deadline, breaks != nullptr && wake_fd < 0);
    timespec timeout{};
    if (until) timeout = ToTimespec(*until - std::chrono::steady_clock::now());

    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    const int ready = ppoll(fds, count, until ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kHangup;
    }
    if (const auto outcome = OutcomeOf(ready, fds[0], events, breaks, deadline)) return *outcome;
    // A wake-up byte without the flag (the flag was cleared meanwhile) would make every later
    // poll return at once: take it out, then wait on.
    if (count == 2 && (fds[1].revents & POLLIN)) breaks->DrainWake();
  }
}

}  // namespace ospush7
