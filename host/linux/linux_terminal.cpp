#include "host/linux/linux_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <utility>

#include "host/linux/key_reading.h"
#include "host/linux/poll_wait.h"
#include "host/linux/retry.h"
#include "host/linux/timespec.h"

namespace ospush7 {
namespace {

using KeyWait = KeySource::Wait;

// Waits for input on the terminal until the deadline, a break or a screen signal (resize,
// continue after a stop). Without the wake-up pipes the flags are looked at every 20 ms.
KeyWait WaitForKeys(int fd, std::optional<TimePoint> deadline, BreakSignals& breaks,
                    ScreenSignals& screen) {
  constexpr auto kFlagTick = std::chrono::milliseconds(20);
  for (;;) {
    if (breaks.Pending()) return KeyWait::kBreak;
    if (screen.Pending()) return KeyWait::kScreenLost;
    std::optional<TimePoint> until = deadline;
    if (breaks.WakeFd() < 0 || screen.WakeFd() < 0) {
      const TimePoint tick = std::chrono::steady_clock::now() + kFlagTick;
      if (!until || tick < *until) until = tick;
    }
    timespec timeout{};
    if (until) timeout = ToTimespec(*until - std::chrono::steady_clock::now());
    // poll() passes over the negative descriptor of a missing pipe.
    pollfd fds[3] = {{fd, POLLIN, 0}, {breaks.WakeFd(), POLLIN, 0}, {screen.WakeFd(), POLLIN, 0}};
    const int ready = ppoll(fds, 3, until ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return KeyWait::kGone;
    }
    if (fds[0].revents & POLLIN) return KeyWait::kReady;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return KeyWait::kGone;
    if (breaks.Pending()) return KeyWait::kBreak;
    if (screen.Pending()) return KeyWait::kScreenLost;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return KeyWait::kTimeout;
    // A wake-up byte without its flag (cleared meanwhile) would make every later poll return at
    // once: take it out, then wait on.
    if (fds[1].revents & POLLIN) breaks.DrainWake();
    if (fds[2].revents & POLLIN) screen.DrainWake();
  }
}

// The terminal's descriptor (non-blocking) as the source of keys.
class TerminalKeys final : public KeySource {
 public:
  TerminalKeys(int fd, BreakSignals& breaks, ScreenSignals& screen)
      : fd_(fd), breaks_(breaks), screen_(screen) {}

  Look TakeWaiting(std::string& out) override {
    for (;;) {
      char buffer[512];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        return Look::kData;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Look::kNothing;
      return Look::kGone;
    }
  }

  Wait WaitForInput(std::optional<TimePoint> deadline) override {
    return WaitForKeys(fd_, deadline, breaks_, screen_);
  }

 private:
  int fd_;
  BreakSignals& breaks_;
  ScreenSignals& screen_;
};

}  // namespace

termios ProgramKeyMode(const termios& original) {
  termios mode = original;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // Ctrl+\ (SIGQUIT) is the break key; Ctrl+C and Ctrl+Z are ordinary keys. NOFLSH keeps the
  // driver from flushing the queues on the signal: the program discards the keys at its check.
  mode.c_lflag |= ISIG | NOFLSH;
  mode.c_cc[VINTR] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  mode.c_cc[VQUIT] = 0x1C;
  return mode;
}

GlyphMode GlyphModeFromLocale() {
  // Only the codeset is wanted: the program itself keeps the "C" locale, so no character
  // function ever depends on the environment.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  std::setlocale(LC_CTYPE, "C");
  return utf8 ? GlyphMode::kUtf8 : GlyphMode::kAscii;
}

std::optional<ScreenSize> ReportedSize(int fd) {
  winsize window{};
  if (RetryOnInterrupt([&] { return ioctl(fd, TIOCGWINSZ, &window); }) != 0) return std::nullopt;
  return ScreenSizeFromReported(window.ws_col, window.ws_row);
}

std::unique_ptr<LinuxTerminal> LinuxTerminal::Open(Handles handles) {
  OwnedFd fd(RetryOnInterrupt(
      [] { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.Valid()) return nullptr;
  termios original{};
  if (RetryOnInterrupt([&] { return tcgetattr(fd.Get(), &original); }) != 0) return nullptr;
  const ScreenSize size = ReportedSize(fd.Get()).value_or(ScreenSize{});
  return std::make_unique<LinuxTerminal>(OpenKey{}, std::move(fd), original, size, handles);
}

LinuxTerminal::LinuxTerminal(OpenKey /*key*/, OwnedFd fd, const termios& original, ScreenSize size,
                             Handles handles)
    : fd_(std::move(fd)), original_(original), size_(size), handles_(handles) {}

LinuxTerminal::~LinuxTerminal() {
  Restore();
}

bool LinuxTerminal::TakeOver(std::string_view undo_bytes) {
  // The crash guard knows the original settings before they are changed.
  handles_.crash_guard.SetTerminal(fd_.Get(), original_, undo_bytes);
  const termios mode = ProgramKeyMode(original_);
  if (RetryOnInterrupt([&] { return tcsetattr(fd_.Get(), TCSANOW, &mode); }) != 0) {
    handles_.crash_guard.SetTerminal(-1, original_, {});
    return false;
  }
  taken_ = true;
  undo_bytes_ = undo_bytes;
  int waiting = 0;
  if (RetryOnInterrupt([&] { return ioctl(fd_.Get(), FIONREAD, &waiting); }) == 0 && waiting > 0) {
    typed_ahead_ = static_cast<std::size_t>(waiting);
  }
  return true;
}

void LinuxTerminal::Restore() {
  if (!taken_) return;
  taken_ = false;
  if (output_given_up_) {
    // The last output was given up (a stalled terminal and a second break): what the kernel
    // still holds of it is thrown away and the short sequence that undoes the program's modes
    // goes in its place, so the cursor comes back and the terminal wraps again.
    RetryOnInterrupt([&] { return tcflush(fd_.Get(), TCOFLUSH); });
    WriteBriefly(undo_bytes_);
  }
  // TCSANOW: putting the settings back never waits for output a blocked terminal does not take.
  RetryOnInterrupt([&] { return tcsetattr(fd_.Get(), TCSANOW, &original_); });
  handles_.crash_guard.SetTerminal(-1, original_, {});
}

bool LinuxTerminal::Write(std::string_view bytes) {
  output_given_up_ = !WriteAll(bytes);
  return !output_given_up_;
}

void LinuxTerminal::WriteBriefly(std::string_view bytes) {
  constexpr auto kLongestWait = std::chrono::milliseconds(200);
  WriteWaiting(bytes, std::chrono::steady_clock::now() + kLongestWait, nullptr);
}

bool LinuxTerminal::WriteAll(std::string_view bytes) {
  switch (WriteWaiting(bytes, std::nullopt, &handles_.breaks)) {
    case WaitOutcome::kReady:
      return true;
    case WaitOutcome::kBreak:
      return false;
    case WaitOutcome::kTimeout:
    case WaitOutcome::kHangup:
      break;
  }
  // The terminal is gone (hang-up, EIO): nothing can be shown any more, and the program ends at
  // its next check as at the end of terminal input.
  handles_.breaks.Raise();
  return false;
}

WaitOutcome LinuxTerminal::WriteWaiting(std::string_view bytes, std::optional<TimePoint> until,
                                        BreakSignals* breaks) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd_.Get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const WaitOutcome waited = WaitForDescriptor(fd_.Get(), POLLOUT, until, breaks);
      if (waited == WaitOutcome::kReady) continue;
      return waited;
    }
    return WaitOutcome::kHangup;
  }
  return WaitOutcome::kReady;
}

TerminalIo::ReadResult LinuxTerminal::Read(std::string& out, std::optional<TimePoint> deadline) {
  TerminalKeys keys(fd_.Get(), handles_.breaks, handles_.screen);
  const ReadResult result = ReadKeysFirst(keys, out, deadline);
  // The terminal went away without a hang-up signal: that counts as a break request.
  if (result == ReadResult::kClosed) handles_.breaks.Raise();
  return result;
}

std::optional<ScreenSize> LinuxTerminal::ScreenLost() {
  const ScreenEvents events = handles_.screen.Take();
  if (!events.Any()) return std::nullopt;
  if (events.continued && taken_) {
    // While the program was stopped the shell had the terminal and put its own settings back.
    const termios mode = ProgramKeyMode(original_);
    RetryOnInterrupt([&] { return tcsetattr(fd_.Get(), TCSANOW, &mode); });
  }
  return ReportedSize(fd_.Get()).value_or(size_);
}

void LinuxTerminal::DiscardInput() {
  RetryOnInterrupt([&] { return tcflush(fd_.Get(), TCIFLUSH); });
}

}  // namespace ospush7
