#include "host/linux/linux_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "host/linux/device_access.h"
#include "host/linux/owned_fd.h"
#include "host/linux/poll_wait.h"
#include "host/linux/port_holder.h"
#include "host/linux/retry.h"
#include "ports/device_kind.h"

namespace ospush7 {
namespace {

// The write pacing sleeps to within a few microseconds of when the line falls idle; the default
// slack of 50 microseconds would leave the line idle that much longer between bytes.
constexpr unsigned long kPacingTimerSlackNs = 1000;

// A device without modem control lines (a pseudo-terminal) answers with one of these.
bool NoControlLines(int error) {
  return error == ENOTTY || error == EINVAL;
}

Status ChangeLines(int fd, unsigned long request, int lines) {
  if (RetryOnInterrupt([&] { return ioctl(fd, request, &lines); }) == 0) return Done{};
  if (NoControlLines(errno)) return Done{};
  return Errno{errno};
}

Status SetDtrRts(int fd, bool dtr, bool rts) {
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on != 0) {
    if (const Status set = ChangeLines(fd, TIOCMBIS, on); ErrorOf(set)) return set;
  }
  if (off != 0) return ChangeLines(fd, TIOCMBIC, off);
  return Done{};
}

bool AppliedApartFromPtyFlags(const termios& wanted, const termios& applied) {
  constexpr tcflag_t kForced = PARENB | CSIZE | CREAD;
  return wanted.c_iflag == applied.c_iflag && wanted.c_oflag == applied.c_oflag &&
         wanted.c_lflag == applied.c_lflag &&
         (wanted.c_cflag & ~kForced) == (applied.c_cflag & ~kForced) &&
         cfgetispeed(&wanted) == cfgetispeed(&applied) &&
         cfgetospeed(&wanted) == cfgetospeed(&applied) && wanted.c_cc[VMIN] == applied.c_cc[VMIN] &&
         wanted.c_cc[VTIME] == applied.c_cc[VTIME];
}

// The device number behind a terminal descriptor: the real terminal also when the path was an
// alias such as /dev/tty.
std::optional<dev_t> TerminalDevice(int fd) {
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) == 0) return static_cast<dev_t>(device);
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) return info.st_rdev;
  return std::nullopt;
}

bool IsControllingTerminal(int fd) {
  const OwnedFd own(open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!own.Valid()) return false;
  const std::optional<dev_t> mine = TerminalDevice(own.Get());
  return mine && TerminalDevice(fd) == mine;
}

DeviceFacts FactsOf(int fd) {
  DeviceFacts facts;
  if (const std::optional<dev_t> device = TerminalDevice(fd)) facts.major = major(*device);
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0) facts.port_type = serial.type;
  int lines = 0;
  facts.control_lines = ioctl(fd, TIOCMGET, &lines) == 0;
  return facts;
}

class LinuxSerialDevice final : public SerialDevice {
 public:
  LinuxSerialDevice(OwnedFd fd, DeviceKind kind, BreakSignals& breaks, CrashGuard& crash_guard,
                    LongWaitListener* long_wait)
      : fd_(std::move(fd)),
        kind_(kind),
        breaks_(breaks),
        crash_guard_(crash_guard),
        long_wait_(long_wait) {
    if (kind_ != DeviceKind::kPseudoTerminal) {
      const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      if (slack > 0 && prctl(PR_SET_TIMERSLACK, kPacingTimerSlackNs, 0, 0, 0) == 0) {
        saved_timer_slack_ = slack;
      }
    }
    crash_guard_.SetSerialFd(fd_.Get());
  }

  LinuxSerialDevice(const LinuxSerialDevice&) = delete;
  LinuxSerialDevice& operator=(const LinuxSerialDevice&) = delete;

  ~LinuxSerialDevice() override {
    SetDtrRts(fd_.Get(), false, false);
    ioctl(fd_.Get(), TIOCNXCL, nullptr);
    crash_guard_.SetSerialFd(-1);
    fd_.Reset();
    if (saved_timer_slack_ > 0) {
      prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_timer_slack_), 0, 0, 0);
    }
  }

  DeviceKind Kind() const override { return kind_; }

  Status WriteByte(std::uint8_t byte) override {
    const ssize_t written = RetryOnInterrupt([&] { return write(fd_.Get(), &byte, 1); });
    if (written == 1) return Done{};
    return Errno{written == 0 ? EAGAIN : errno};
  }

  Result<bool> TransmitterEmpty() override {
    unsigned int status = 0;
    if (ioctl(fd_.Get(), TIOCSERGETLSR, &status) != 0) return Errno{errno};
    return (status & TIOCSER_TEMT) != 0;
  }

  Result<std::size_t> OutQueue() override {
    int queued = 0;
    if (ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) return Errno{errno};
    return static_cast<std::size_t>(queued < 0 ? 0 : queued);
  }

  Status WaitWritable() override {
    // Room within a frame is the line's own pace; a longer wait is a stall, during which the
    // screen is brought up to date each frame: the count the line has taken, and a window that
    // was resized or a program that was continued meanwhile.
    LongWaitNotice stall(long_wait_);
    for (;;) {
      stall.Waiting(std::chrono::steady_clock::now());
      switch (WaitForDescriptor(fd_.Get(), POLLOUT, stall.NextTell(), &breaks_)) {
        case WaitOutcome::kReady:
          return Done{};
        case WaitOutcome::kBreak:
          return Errno{ECANCELED};
        case WaitOutcome::kTimeout:
          continue;
        case WaitOutcome::kHangup:
          return Errno{EPIPE};
      }
    }
  }

  bool BreakPending() const override { return breaks_.Pending(); }

  Status SetLine(const LineFormat& format) override {
    termios current{};
    if (tcgetattr(fd_.Get(), &current) != 0) return Errno{errno};
    const std::optional<termios> wanted = LineTermios(current, format);
    if (!wanted) return Errno{EINVAL};
    if (RetryOnInterrupt([&] { return tcsetattr(fd_.Get(), TCSANOW, &*wanted); }) == 0) {
      return Done{};
    }
    const int error = errno;
    // A pseudo-terminal forces CS8 and CREAD and drops PARENB, which tcsetattr reports as EINVAL
    // although everything else was applied.
    termios applied{};
    if (error == EINVAL && kind_ == DeviceKind::kPseudoTerminal &&
        tcgetattr(fd_.Get(), &applied) == 0 && AppliedApartFromPtyFlags(*wanted, applied)) {
      return Done{};
    }
    return Errno{error};
  }

  Status SetControlLines(bool dtr, bool rts) override { return SetDtrRts(fd_.Get(), dtr, rts); }

  Result<InputLines> ReadInputLines() override {
    int lines = 0;
    if (ioctl(fd_.Get(), TIOCMGET, &lines) != 0) return Errno{errno};
    return InputLines{.cts = (lines & TIOCM_CTS) != 0, .dsr = (lines & TIOCM_DSR) != 0};
  }

  Status DiscardReceived() override {
    if (tcflush(fd_.Get(), TCIFLUSH) != 0) return Errno{errno};
    return Done{};
  }

  Result<std::size_t> ReadAvailable(std::span<std::uint8_t> buffer) override {
    // Asking how much is waiting costs less than a read that finds nothing, which is the usual
    // case while an image goes out.
    int waiting = 0;
    if (ioctl(fd_.Get(), FIONREAD, &waiting) == 0 && waiting == 0) return std::size_t{0};
    const ssize_t got =
        RetryOnInterrupt([&] { return read(fd_.Get(), buffer.data(), buffer.size()); });
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN) return std::size_t{0};
    return Errno{errno};
  }

  Result<LineErrorCounts> ErrorCounts() override {
    serial_icounter_struct counts{};
    if (ioctl(fd_.Get(), TIOCGICOUNT, &counts) != 0) return Errno{errno};
    return LineErrorCounts{.frame = static_cast<std::uint32_t>(counts.frame),
                           .overrun = static_cast<std::uint32_t>(counts.overrun),
                           .parity = static_cast<std::uint32_t>(counts.parity),
                           .buf_overrun = static_cast<std::uint32_t>(counts.buf_overrun)};
  }

 private:
  OwnedFd fd_;
  DeviceKind kind_;
  BreakSignals& breaks_;
  CrashGuard& crash_guard_;
  LongWaitListener* long_wait_;
  int saved_timer_slack_ = 0;
};

SerialDevices::OpenError HeldElsewhere(int error, const std::string& path) {
  return SerialDevices::OpenError{
      .error_number = error, .held_elsewhere = true, .holder = FindPortHolder(path)};
}

// A refused permission, with the device's owner, group and mode and what to do about it:
// "Permission denied (owner root, group dialout, mode 0660; you are not in group dialout): sudo
// usermod -aG dialout "$USER", then log in again".
SerialDevices::OpenError Refused(int error, const std::string& path) {
  SerialDevices::OpenError refused{.error_number = error};
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    const PortAccess access = DeviceAccess(path, info);
    refused.cause = std::string(std::strerror(error)) + " (" + OwnershipInWords(access) + ")" +
                    (access.advice.empty() ? "" : ": " + access.advice);
  }
  return refused;
}

}  // namespace

std::optional<termios> LineTermios(const termios& current, const LineFormat& format) {
  if (format.baud != 9600) return std::nullopt;
  tcflag_t size = 0;
  switch (format.data_bits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return std::nullopt;
  }
  if (format.stop_bits != 1 && format.stop_bits != 2) return std::nullopt;

  termios line = current;
  cfmakeraw(&line);
  line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | ISTRIP);
  line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  line.c_cflag |= size | CREAD | CLOCAL | HUPCL;
  if (format.parity != Parity::kNone) line.c_cflag |= PARENB;
  if (format.parity == Parity::kOdd) line.c_cflag |= PARODD;
  if (format.stop_bits == 2) line.c_cflag |= CSTOPB;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  return line;
}

std::variant<std::unique_ptr<SerialDevice>, SerialDevices::OpenError> LinuxSerialDevices::Open(
    std::string_view path) {
  const std::string name(path);
  OwnedFd fd(RetryOnInterrupt(
      [&] { return open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (fd.Get() < 0) {
    const int error = errno;
    if (error == EBUSY) return HeldElsewhere(error, name);
    if (error == EACCES || error == EPERM) return Refused(error, name);
    return OpenError{.error_number = error};
  }
  if (!isatty(fd.Get())) {
    // A ttyS node with no UART behind it answers its terminal calls with EIO.
    if (errno == EIO && !KindOf(FactsOf(fd.Get()))) {
      return OpenError{.error_number = ENXIO, .no_uart = true};
    }
    return OpenError{.error_number = ENOTTY, .not_serial_port = true};
  }
  // The operator's own terminal, under whatever name, is in use already.
  if (IsControllingTerminal(fd.Get())) {
    return OpenError{.error_number = EBUSY, .held_elsewhere = true, .own_terminal = true};
  }

  // flock keeps two copies of the program apart (root passes TIOCEXCL); TIOCEXCL keeps other
  // programs out.
  if (RetryOnInterrupt([&] { return flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return HeldElsewhere(error, name);
    return OpenError{.error_number = error};
  }
  ioctl(fd.Get(), TIOCEXCL, nullptr);

  const std::optional<DeviceKind> kind = KindOf(FactsOf(fd.Get()));
  if (!kind) return OpenError{.error_number = ENXIO, .no_uart = true};

  // The kernel raised DTR and RTS at the open; RTS goes off again at once.
  if (const auto error = ErrorOf(SetDtrRts(fd.Get(), true, false))) {
    return OpenError{.error_number = error->value};
  }

  return std::make_unique<LinuxSerialDevice>(std::move(fd), *kind, breaks_, crash_guard_,
                                             long_wait_);
}

}  // namespace ospush7
