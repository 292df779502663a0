#include "host/linux/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/linux/wake_pipe.h"

namespace ospush7 {
namespace {

// The only state shared with the signal handlers: the flag and a self-pipe.
//
// Why a self-pipe: a wait checks the flag and then sleeps in poll(); a signal arriving between
// the check and the poll would otherwise be noticed only when the wait ends by itself, which for
// a key wait is never. The handler therefore also writes one byte into a non-blocking pipe whose
// read end every interruptible wait polls beside its own descriptor, so the wait wakes up however
// the signal and the poll are ordered. (Blocking the signals and unblocking them only inside
// ppoll() would do the same, but every wait and every thread would have to agree on the signal
// mask; the pipe keeps the signals deliverable at all times and the waits independent.)
// The byte stays in the pipe until Clear(): the flag is cleared first and the pipe
// drained afterwards, and waiters test the flag before they poll, so no wake-up is ever lost.
std::atomic<bool> break_flag{false};
WakePipe break_wake;
// What raised the flag last: a signal number, plus kFromTerminal when the terminal driver sent it
// (the break key), or kTerminalGone. Written only by whoever finds the flag clear.
constexpr int kFromTerminal = 0x100;
constexpr int kTerminalGone = -1;
std::atomic<int> break_source{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the break flag is set from a signal handler");

void OnBreakSignal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // The terminal driver's signals come from the kernel; kill() and friends carry SI_USER and the
  // like.
  const bool from_terminal = info != nullptr && info->si_code == SI_KERNEL;
  if (!break_flag.exchange(true)) {
    break_source.store(signal_number | (from_terminal ? kFromTerminal : 0));
  }
  break_wake.Wake();
  errno = saved_errno;
}

}  // namespace

void BreakSignals::Install() {
  break_wake.Open();
  struct sigaction action {};
  action.sa_sigaction = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int s : kBreakSignals) sigaddset(&action.sa_mask, s);
  for (int s : kBreakSignals) sigaction(s, &action, nullptr);
}

bool BreakSignals::Pending() const {
  return break_flag.load();
}

void BreakSignals::Raise() {
  if (!break_flag.exchange(true)) break_source.store(kTerminalGone);
  break_wake.Wake();
}

std::string BreakSignals::Source() const {
  const int source = break_source.load();
  if (source == kTerminalGone) return "the end of the terminal's input";
  const bool from_terminal = (source & kFromTerminal) != 0;
  switch (source & ~kFromTerminal) {
    case SIGQUIT:
      return from_terminal ? "Ctrl+\\" : "SIGQUIT";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return from_terminal ? "a hang-up of the terminal" : "SIGHUP";
    default:
      return {};
  }
}

void BreakSignals::Clear() {
  break_flag.store(false);
  DrainWake();
}

void BreakSignals::DrainWake() {
  break_wake.Drain();
}

int BreakSignals::WakeFd() const {
  return break_wake.ReadFd();
}

}  // namespace ospush7
