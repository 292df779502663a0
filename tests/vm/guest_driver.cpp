// Test driver inside the test machine. Guest ttyS1 is a 16550A run by the kernel's 8250 driver and
// joined to a pseudo-terminal on the host, where the CPU simulator listens; guest ttyS2 is a port
// without a UART. The driver runs the real ospush7 on a pseudo-terminal of the guest, types the
// operator's answers, reads the screen through a small terminal emulator, and looks at the port
// from the side (termios, TIOCMGET, TIOCGICOUNT) through a second descriptor of its own.
//
// Output, on the console (guest ttyS0, which the host reads):
//   CASE <name> PASS|FAIL <detail>   one line per case
//   VMRIG LINK                       asks the host for a few bytes on ttyS1 (simulator is there)
//   VMRIG BANNER <n>                 asks the host for a banner of n bytes on ttyS1
//   VMRIG SIMEND                     asks the host to end the simulator (its report is complete)
//   VMRIG PROGRESS <case> <n>        a long case still moves (n: its count so far)
// Usage: vm_driver <ospush7 binary> <image file>

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/linux/linux_serial.h"
#include "host/linux/owned_fd.h"
#include "tests/vm/guest_support.h"
#include "tests/vm/line_use.h"

namespace {

using namespace ospush7::vmrig;
using ospush7::OwnedFd;

constexpr const char* kPort = "/dev/ttyS1";
constexpr const char* kNoUartPort = "/dev/ttyS2";
constexpr int kBannerSize = 300;

// ---------------------------------------------------------------------------------------------
// Cases

// The rig itself: guest ttyS1 is a 16550A, guest ttyS2 is a node without a UART.
void CaseUarts() {
  Checks c;
  std::string found;
  for (const char* path : {kPort, kNoUartPort}) {
    OwnedFd fd = OpenPort(path);
    serial_struct serial{};
    if (!c.Expect(fd.Valid(), std::string(path) + " open: " + Errno(errno))) continue;
    if (!c.Expect(ioctl(fd.Get(), TIOCGSERIAL, &serial) == 0,
                  std::string(path) + " TIOCGSERIAL: " + Errno(errno))) {
      continue;
    }
    found += std::string(path) + " type " + std::to_string(serial.type) + " ";
    if (path == kPort) {
      c.Expect(serial.type == PORT_16550A, std::string(path) + " is not a 16550A");
    } else {
      c.Expect(serial.type == PORT_UNKNOWN, std::string(path) + " has a UART");
    }
  }
  c.ReportAs("uarts", found);
}

// Bytes from the host reach guest ttyS1: the simulator is on the other end. Asks for them until
// they come (the host may still be starting the simulator).
bool CaseLink() {
  PortWatch port;
  if (!port.Open(kPort)) {
    Report("link", false, std::string("open ") + kPort + ": " + Errno(errno));
    return false;
  }
  termios raw{};
  tcgetattr(port.Get(), &raw);
  cfmakeraw(&raw);
  tcsetattr(port.Get(), TCSANOW, &raw);
  tcflush(port.Get(), TCIFLUSH);
  const auto deadline = Clock::now() + 40s;
  std::size_t received = 0;
  while (Clock::now() < deadline && received == 0) {
    Say("VMRIG LINK");
    const auto ask_again = Clock::now() + 5s;
    while (Clock::now() < ask_again && received == 0) {
      pollfd pfd{port.Get(), POLLIN, 0};
      if (poll(&pfd, 1, 200) > 0) {
        std::array<char, 512> buffer{};
        const ssize_t n = read(port.Get(), buffer.data(), buffer.size());
        if (n > 0) received += static_cast<std::size_t>(n);
      }
    }
  }
  // Whatever else is on its way is dropped with the port's last close.
  usleep(200000);
  tcflush(port.Get(), TCIFLUSH);
  Report("link", received > 0,
         received > 0 ? "bytes from the host arrive at guest ttyS1"
                      : "nothing from the host within 40 s");
  return received > 0;
}

// The write pacing that the serial module chooses for each kind of device.
void CasePacingPolicy() {
  using ospush7::DeviceKind;
  auto name = [](DeviceKind k) {
    return k == DeviceKind::kUart         ? "transmitter-empty"
           : k == DeviceKind::kUsbAdapter ? "clock"
                                          : "none";
  };
  Checks c;
  std::string detail;
  ospush7::BreakSignals breaks;
  ospush7::CrashGuard crash_guard;
  ospush7::LinuxSerialDevices devices(breaks, crash_guard);
  {
    auto opened = devices.Open(kPort);
    if (auto* device = std::get_if<std::unique_ptr<ospush7::SerialDevice>>(&opened)) {
      const DeviceKind kind = (*device)->Kind();
      detail += std::string(kPort) + ": " + name(kind);
      c.Expect(kind == DeviceKind::kUart, std::string(kPort) + " paced by " + name(kind));
    } else {
      c.Expect(false, std::string(kPort) + " open refused: " +
                          Errno(std::get<ospush7::SerialDevices::OpenError>(opened).error_number));
    }
  }
  {
    // A pseudo-terminal has no line to pace.
    OwnedFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (c.Expect(master.Valid() && grantpt(master.Get()) == 0 && unlockpt(master.Get()) == 0,
                 "no pseudo-terminal")) {
      auto opened = devices.Open(ptsname(master.Get()));
      if (auto* device = std::get_if<std::unique_ptr<ospush7::SerialDevice>>(&opened)) {
        const DeviceKind kind = (*device)->Kind();
        detail += std::string(", pseudo-terminal: ") + name(kind);
        c.Expect(kind == DeviceKind::kPseudoTerminal,
                 std::string("pseudo-terminal paced by ") + name(kind));
      } else {
        c.Expect(false, "pseudo-terminal open refused");
      }
    }
  }
  {
    auto opened = devices.Open(kNoUartPort);
    const auto* error = std::get_if<ospush7::SerialDevices::OpenError>(&opened);
    c.Expect(error != nullptr, std::string(kNoUartPort) + " (no UART) opened");
    if (error) detail += std::string(", ") + kNoUartPort + ": refused";
  }
  c.ReportAs("pacing-policy", detail);
}

// The line kept busy by the program's pacing on guest ttyS1, against the transmitter timing of a
// 16550 at 9600 baud, with and without another program working 0.4 ms of every millisecond. With
// only two bytes in flight every wake-up that the load holds up is idle line, and on a busy host
// the guest's one processor is held up as well: 0.92-0.98 was seen there, hence 0.90.
void CaseLineUse() {
  constexpr int kBytes = 4000;
  ReportLineUse("line-use", kPort, kBytes, false, true, 0.95, 2);
  ReportLineUse("line-use-load", kPort, kBytes, true, true, 0.90, 2);
}

// N, Enter, Y: the whole image goes out after the request. The port is looked at while the
// program waits at step (2), and again after it ended.
void CaseDownload(const std::string& binary, const std::string& image) {
  PortWatch port;
  port.Open(kPort);
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kPort});
  if (!run.Error().empty()) return Report("download", false, run.Error());
  if (!run.WaitFor(ShowsStep2, 30s)) {
    Report("line-settings", false, "step (2) not shown");
    Report("control-lines-open", false, "step (2) not shown");
    Report("control-lines-normal-end", false, "step (2) not shown");
    return Report("download", false,
                  "step (2) not shown; " + Describe(run.Status()) + "; " + ScreenDetail(run));
  }
  CheckLineSettings("line-settings", port.Settings());
  ReportControlLines("control-lines-open", port.ModemBits(), true, false, "at step (2)");
  const auto before = port.Counts();

  struct stat image_info {};
  stat(image.c_str(), &image_info);
  const long long image_size = image_info.st_size;

  Checks c;
  run.Type("N\r");
  c.Expect(run.WaitFor([](const Screen& s) { return RowStarts(s, 7, kStep3); }, 20s),
           "step (3) not shown");
  run.Type("\r");
  c.Expect(run.WaitFor([](const Screen& s) { return RowStarts(s, 9, kStep4); }, 20s),
           "step (4) not shown");
  const auto started = Clock::now();
  run.Type("Y\r");
  // Idle the download takes 1.2 times its line time; on a host loaded beyond its processors the
  // guest sent a byte every 22 ms. So it may take as long as the UART keeps sending.
  const std::optional<int> status = run.WaitExitWhileMoving(
      "download",
      [&port] {
        const auto counts = port.Counts();
        return counts ? static_cast<long long>(counts->tx) : -1LL;
      },
      60s);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() /
      1000.0;
  const auto after = port.Counts();
  ReportControlLines("control-lines-normal-end", port.ModemBits(), false, false, "after step (7)");

  const Screen& s = run.View();
  c.Expect(status == 0, Describe(status));
  c.Expect(RowIs(s, 11, "(5) Opening " + image + "."), "step (5) not on row 11");
  c.Expect(RowIs(s, 13, kStep6), "step (6) not on row 13");
  const std::string last_line = "    Loaded  " + std::to_string(image_size) + "  of  " +
                                std::to_string(image_size - 1) + "  Bytes";
  c.Expect(RowIs(s, 14, last_line), "last progress line not on row 14");
  c.Expect(RowIs(s, 16, kStep7), "step (7) not on row 16");
  c.Expect(s.Bells() == 2, "beeps: " + std::to_string(s.Bells()) + " bells");
  std::string sent = "tx unknown";
  if (c.Expect(before && after, "TIOCGICOUNT failed")) {
    const int tx = after->tx - before->tx;
    sent = "UART sent " + std::to_string(tx) + " bytes";
    c.Expect(tx == 9 + image_size, sent + ", not 9 + " + std::to_string(image_size));
  }
  if (!c.Ok()) c.Expect(false, ScreenDetail(run));
  char timing[64];
  std::snprintf(timing, sizeof timing, " in %.1f s", seconds);
  c.ReportAs("download", "exit 0, step (7) shown, " + sent + timing);
}

void CaseNoUart(const std::string& binary, const std::string& image) {
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kNoUartPort});
  ExpectOpenFailure("no-uart", run, 68,
                    std::string("ospush7: COM1 is ") + kNoUartPort + ": no UART behind this port");
}

// A process that holds the port, started beside the driver; killed when it goes.
class PortHolder {
 public:
  enum class Hold { kFlock, kExclusive };

  explicit PortHolder(Hold hold) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK);
      bool held = fd >= 0;
      if (held && hold == Hold::kFlock) held = flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (held && hold == Hold::kExclusive) held = ioctl(fd, TIOCEXCL, nullptr) == 0;
      const char answer = held ? 'y' : 'n';
      (void)!write(ready[1], &answer, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 'n';
    pollfd pfd{ready[0], POLLIN, 0};
    if (poll(&pfd, 1, 5000) > 0 && read(ready[0], &answer, 1) == 1) held_ = answer == 'y';
    close(ready[0]);
  }
  ~PortHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool Held() const { return held_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

void CaseFlockHeld(const std::string& binary, const std::string& image) {
  PortHolder holder(PortHolder::Hold::kFlock);
  if (!holder.Held()) return Report("flock-held", false, "the holder could not flock the port");
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kPort});
  ExpectOpenFailure("flock-held", run, 55,
                    std::string("ospush7: COM1 is ") + kPort + ": in use by another program (pid " +
                        std::to_string(holder.Pid()) + ", ",
                    false);
}

// Whether uid 65534 can open the port at this moment.
std::optional<int> OpenErrorAsNobody() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
    const int fd = open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// ospush7 as an unprivileged user while a root process holds the port open exclusively.
void CaseExclusiveUnprivileged(const std::string& binary, const std::string& image) {
  // The device node itself must not stand in the way: only the holder may.
  struct stat before {};
  stat(kPort, &before);
  chmod(kPort, 0666);
  const std::optional<int> free_open = OpenErrorAsNobody();
  {
    PortHolder holder(PortHolder::Hold::kExclusive);
    const std::optional<int> held_open = OpenErrorAsNobody();
    if (!holder.Held() || free_open != 0 || held_open != EBUSY) {
      Report("exclusive-unprivileged", false,
             "rig: nobody's open without holder " + std::to_string(free_open.value_or(-1)) +
                 ", with holder " + std::to_string(held_open.value_or(-1)) + " (want 0, EBUSY)");
    } else {
      ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kPort, .uid = kNobody});
      // Root's descriptors are not for nobody to see: the holder stays unnamed.
      ExpectOpenFailure("exclusive-unprivileged", run, 55,
                        std::string("ospush7: COM1 is ") + kPort + ": in use by another program");
    }
  }
  chmod(kPort, before.st_mode & 07777);
}

// A 300-byte banner from the simulator while the program waits at step (2): 256 bytes fit the
// receive buffer, the rest overflows, and the first receive check fails with 69 before the first
// image byte. Answers Y and Enter (the short path) so that nothing at all is sent.
void CaseBannerOverflow(const std::string& binary, const std::string& image) {
  PortWatch port;
  port.Open(kPort);
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kPort});
  Checks c;
  if (!c.Expect(run.Error().empty(), run.Error()) ||
      !c.Expect(run.WaitFor(ShowsStep2, 30s), "step (2) not shown")) {
    Report("control-lines-failure", false, "step (2) not shown");
    return c.ReportAs("banner-overflow", "");
  }
  const auto before = port.Counts();
  Say("VMRIG BANNER " + std::to_string(kBannerSize));
  bool arrived = false;
  const auto deadline = Clock::now() + 30s;
  while (before && !arrived && Clock::now() < deadline) {
    run.Pump(100ms);
    const auto now = port.Counts();
    arrived = now && now->rx - before->rx >= kBannerSize;
  }
  c.Expect(arrived, "the banner did not arrive at guest ttyS1");
  run.Type("Y\r");
  c.Expect(run.WaitFor([](const Screen& s) { return RowStarts(s, 7, kStep3); }, 20s),
           "step (3) not shown");
  run.Type("\r");
  const std::optional<int> status = run.WaitExit(30s);
  const auto after = port.Counts();
  ReportControlLines("control-lines-failure", port.ModemBits(), false, false,
                     "after the failure report");

  const Screen& s = run.View();
  c.Expect(status == 1, Describe(status));
  const int report_row = s.FindRow(std::regex("^Error 69 at pgm-ctr: [0-9]+$"));
  c.Expect(report_row > 0, "no \"Error 69 at pgm-ctr: N\"");
  c.Expect(RowIs(s, 11, kStep6) && report_row == 13,
           "the report is not right below step (6) (row " + std::to_string(report_row) + ")");
  c.Expect(!s.Contains("Loaded"), "a progress line was drawn");
  if (c.Expect(before && after, "TIOCGICOUNT failed")) {
    c.Expect(after->tx == before->tx,
             "the UART sent " + std::to_string(after->tx - before->tx) + " bytes");
  }
  if (!c.Ok()) c.Expect(false, ScreenDetail(run));
  c.ReportAs("banner-overflow", s.Row(report_row) + " after step (6), no byte sent, exit 1");
}

// Ctrl+\ at step (2): the program ends at once and drops both control lines.
void CaseBreak(const std::string& binary, const std::string& image) {
  PortWatch port;
  port.Open(kPort);
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kPort});
  if (!run.Error().empty() || !run.WaitFor(ShowsStep2, 30s)) {
    return Report("control-lines-break", false, "step (2) not shown; " + ScreenDetail(run));
  }
  const std::optional<int> open_bits = port.ModemBits();
  run.Type("\x1c");
  const std::optional<int> status = run.WaitExit(20s);
  const std::optional<int> bits = port.ModemBits();
  const bool open_ok = open_bits && (*open_bits & TIOCM_DTR) && !(*open_bits & TIOCM_RTS);
  const bool pass = open_ok && status == 130 && bits && !(*bits & (TIOCM_DTR | TIOCM_RTS));
  Report("control-lines-break", pass,
         "at step (2): " + LinesText(open_bits) + "; after Ctrl+\\ (" + Describe(status) +
             "): " + LinesText(bits));
}

// A crash signal at step (2): the process dies of it, and its crash path has dropped both
// control lines first.
void CaseCrash(const std::string& binary, const std::string& image) {
  PortWatch port;
  port.Open(kPort);
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kPort});
  if (!run.Error().empty() || !run.WaitFor(ShowsStep2, 30s)) {
    return Report("control-lines-crash", false, "step (2) not shown; " + ScreenDetail(run));
  }
  const std::optional<int> open_bits = port.ModemBits();
  run.Signal(SIGSEGV);
  const std::optional<int> status = run.WaitExit(20s);
  const std::optional<int> bits = port.ModemBits();
  const bool open_ok = open_bits && (*open_bits & TIOCM_DTR) && !(*open_bits & TIOCM_RTS);
  const bool pass =
      open_ok && status == 128 + SIGSEGV && bits && !(*bits & (TIOCM_DTR | TIOCM_RTS));
  Report("control-lines-crash", pass,
         "at step (2): " + LinesText(open_bits) + "; after SIGSEGV (" + Describe(status) +
             "): " + LinesText(bits));
}

// `ospush7 --list` on the real 8250 driver: ttyS1 a 16550A at 0x2f8, the nodes without a UART
// left out, no terminal needed.
void CaseList(const std::string& binary) {
  Checks c;
  const ListOutcome listed = RunList(binary);
  c.Expect(listed.status == 0, "exit status " + Describe(listed.status));
  const std::string uart = LineStarting(listed.text, std::string(kPort) + ": ");
  c.Expect(uart.starts_with(std::string(kPort) + ": UART 16550A, io 0x2F8, irq 3"),
           "ttyS1 listed as: " + (uart.empty() ? std::string("nothing") : uart));
  c.Expect(LineStarting(listed.text, std::string(kNoUartPort) + ":").empty(),
           "ttyS2, which has no UART, is listed");
  const std::string left_out = LineStarting(listed.text, "2 ports with no UART");
  c.Expect(!left_out.empty(), "no line for the ports left out");
  c.ReportAs("list", uart + "; " + left_out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    Say("usage: vm_driver <ospush7> <image>");
    return 2;
  }
  const std::string binary = argv[1];
  const std::string image = argv[2];
  signal(SIGPIPE, SIG_IGN);

  CaseUarts();
  CasePacingPolicy();
  const bool linked = CaseLink();
  if (access(binary.c_str(), X_OK) != 0) {
    Say("VMRIG no program at " + binary);
    return 1;
  }
  if (linked) {
    CaseDownload(binary, image);
  } else {
    Report("download", false, "no link to the simulator");
  }
  CaseNoUart(binary, image);
  CaseList(binary);
  CaseFlockHeld(binary, image);
  CaseExclusiveUnprivileged(binary, image);
  CaseBannerOverflow(binary, image);
  CaseBreak(binary, image);
  CaseCrash(binary, image);
  // The pacing's own bytes are not the simulator's: it ends first, and they go nowhere.
  Say("VMRIG SIMEND");
  sleep(2);
  CaseLineUse();
  return 0;
}
