#include "host/linux/crash_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "host/linux/signals.h"

namespace ospush7 {
namespace {

// Everything the handler touches is prepared before a crash can happen and lives in fixed-size
// static storage, so the handler needs no allocation, no lock and no library call that is not
// async-signal-safe. The terminal state is published by the release store of terminal_fd after
// the buffer and the settings are in place.
constexpr std::size_t kMaxRestoreBytes = 64;

std::atomic<int> serial_fd{-1};
std::atomic<int> terminal_fd{-1};
termios terminal_settings;
char restore_bytes_buffer[kMaxRestoreBytes];
std::size_t restore_bytes_length = 0;

// A separate stack, so that a stack overflow (SIGSEGV on a guard page) still reaches the handler.
alignas(16) char alternate_stack[64 * 1024];

// Every signal whose default action ends the process, apart from the break signals (SIGINT,
// SIGQUIT, SIGTERM, SIGHUP: the program ends at its next check), SIGKILL and SIGSTOP (they cannot
// be caught) and SIGPIPE and SIGXFSZ (ignored: the write that caused them fails with an errno).
// The real-time signals from SIGRTMIN on end the process too.
constexpr int kCrashSignals[] = {
    SIGSEGV, SIGABRT, SIGBUS,    SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,    SIGALRM,
    SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGSTKFLT, SIGPWR,
};

// Set once the guard has run: a second terminating signal that arrives meanwhile takes its
// default course at once.
std::atomic<bool> guard_ran{false};

// The terminal fd is non-blocking: wait a short while for room, never for long, because a
// blocked terminal must not keep the process (and the port's lines) alive.
void WriteRestoreBytes(int fd) {
  std::size_t done = 0;
  int waits_left = 20;  // at most about 200 ms of waiting in all
  while (done < restore_bytes_length) {
    const ssize_t n = write(fd, restore_bytes_buffer + done, restore_bytes_length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits_left-- > 0) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    return;
  }
}

void OnCrashSignal(int signal_number) {
  const int saved_errno = errno;
  const bool first = !guard_ran.exchange(true);
  const int serial = first ? serial_fd.exchange(-1, std::memory_order_acq_rel) : -1;
  if (serial >= 0) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(serial, TIOCMBIC, &lines);
    // Closed here, not only when the process is gone: the wait for a blocked terminal below must
    // not keep the port open.
    close(serial);
  }
  const int terminal = first ? terminal_fd.exchange(-1, std::memory_order_acq_rel) : -1;
  if (terminal >= 0) {
    WriteRestoreBytes(terminal);
    while (tcsetattr(terminal, TCSANOW, &terminal_settings) != 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;

  // Take the default course: with the default action back in place, the signal raised here is
  // delivered as soon as the handler returns (it is blocked while the handler runs); a fault
  // from the hardware would also recur on return.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

}  // namespace

void CrashGuard::Install() {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = OnCrashSignal;
  // While the guard runs, no other signal interrupts it.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (int s : kCrashSignals) sigaction(s, &action, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &action, nullptr);

  // A write to a pipe or socket whose reader is gone, or past the file-size limit (a diagnostic
  // log under `ulimit -f`), fails with EPIPE or EFBIG instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : {SIGPIPE, SIGXFSZ}) sigaction(s, &ignore, nullptr);
}

void CrashGuard::SetTerminal(int fd, const termios& original, std::string_view restore_bytes) {
  // Withdraw the old terminal first, so that the handler never sees half-written state.
  terminal_fd.store(-1, std::memory_order_release);
  if (fd < 0) return;
  terminal_settings = original;
  restore_bytes_length =
      restore_bytes.size() < kMaxRestoreBytes ? restore_bytes.size() : kMaxRestoreBytes;
  std::memcpy(restore_bytes_buffer, restore_bytes.data(), restore_bytes_length);
  terminal_fd.store(fd, std::memory_order_release);
}

void CrashGuard::SetSerialFd(int fd) {
  serial_fd.store(fd, std::memory_order_release);
}

}  // namespace ospush7
