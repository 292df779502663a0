#include "host/linux/screen_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace ospush7 {
namespace {

// The flags and a self-pipe, as for the break signals: the pipe wakes a wait for keys however
// the signal and the poll are ordered.
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};
std::atomic<int> wake_read_fd{-1};
std::atomic<int> wake_write_fd{-1};

void OnScreenSignal(int signal_number) {
  const int saved_errno = errno;
  (signal_number == SIGCONT ? continued : resized).store(true);
  if (const int fd = wake_write_fd.load(std::memory_order_relaxed); fd >= 0) {
    const char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
}

}  // namespace

void InstallScreenSignals() {
  int fds[2];
  if (wake_read_fd.load() < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_fd.store(fds[0]);
    wake_write_fd.store(fds[1]);
  }
  struct sigaction action {};
  action.sa_handler = OnScreenSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGWINCH);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  sigaction(SIGCONT, &action, nullptr);
}

bool ScreenEventsPending() {
  return resized.load() || continued.load();
}

ScreenEvents TakeScreenEvents() {
  ScreenEvents events;
  // Flags first, pipe afterwards: a signal arriving in between keeps its flag, which the wait
  // looks at before it polls. A byte left without its flag only wakes one poll for nothing.
  events.resized = resized.exchange(false);
  events.continued = continued.exchange(false);
  if (events.Any()) DrainScreenWakeFd();
  return events;
}

int ScreenWakeFd() {
  return wake_read_fd.load();
}

void DrainScreenWakeFd() {
  const int fd = wake_read_fd.load();
  if (fd < 0) return;
  char sink[64];
  for (;;) {
    const ssize_t n = read(fd, sink, sizeof sink);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace ospush7
