#include "host/linux/screen_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/linux/wake_pipe.h"

namespace ospush7 {
namespace {

// The flags and a self-pipe, as for the break signals: the pipe wakes a wait for keys however
// the signal and the poll are ordered.
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};
WakePipe screen_wake;

void OnScreenSignal(int signal_number) {
  const int saved_errno = errno;
  (signal_number == SIGCONT ? continued : resized).store(true);
  screen_wake.Wake();
  errno = saved_errno;
}

}  // namespace

void ScreenSignals::Install() {
  screen_wake.Open();
  struct sigaction action {};
  action.sa_handler = OnScreenSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGWINCH);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  sigaction(SIGCONT, &action, nullptr);
}

bool ScreenSignals::Pending() const {
  return resized.load() || continued.load();
}

ScreenEvents ScreenSignals::Take() {
  ScreenEvents events;
  // Flags first, pipe afterwards: a signal arriving in between keeps its flag, which the wait
  // looks at before it polls. A byte left without its flag only wakes one poll for nothing.
  events.resized = resized.exchange(false);
  events.continued = continued.exchange(false);
  if (events.Any()) DrainWake();
  return events;
}

int ScreenSignals::WakeFd() const {
  return screen_wake.ReadFd();
}

void ScreenSignals::DrainWake() {
  screen_wake.Drain();
}

}  // namespace ospush7
