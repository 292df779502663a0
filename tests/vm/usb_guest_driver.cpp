// Test driver inside the USB test machine. /dev/ttyUSB0 is QEMU's FTDI adapter
// run by the kernel's ftdi_sio and joined to a pseudo-terminal on the host,
// where the host side (usb_host.py) starts the CPU simulator, unplugs and
// replugs the adapter and reads QEMU's trace on request. The driver runs the
// real ospush7 on a pseudo-terminal of the guest and looks at the adapter from
// the side.
//
// Output, on the console (guest ttyS0, which the host reads):
//   CASE <name> PASS|FAIL <detail>   one line per case
//   USBRIG <request>                 a request to the host; its answer is the
//   next console line
// Usage: vm_driver <ospush7 binary> <image file>   (a second, small image is
// /img/small.img)

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/linux/linux_serial.h"
#include "host/linux/owned_fd.h"
#include "tests/vm/guest_support.h"
#include "tests/vm/line_use.h"
#include "tools/q7r-sim/sha256.h"

namespace {

using namespace ospush7::vmrig;
using ospush7::OwnedFd;

constexpr const char* kAdapter = "/dev/ttyUSB0";
constexpr const char* kSmallImage = "/img/small.img";
constexpr int kPositionOfTheImageWrite = 450;
constexpr int kPositionOfTheRequest = 340;

// One request to the host and its answer line (empty when none came in time).
std::string Ask(const std::string& request, std::chrono::seconds timeout = 20s) {
  Say("USBRIG " + request);
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) continue;
    if (c == '\n') return line;
    if (c != '\r') line.push_back(c);
  }
  return line;
}

// "key=value key=value" into a map.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const auto equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

std::string FileSha256(const std::string& path, long long* size) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *size = static_cast<long long>(bytes.size());
  ospush7::q7rsim::Sha256 sha;
  sha.Update(bytes);
  return sha.HexDigest();
}

// Waits for the adapter's node; true once it is there.
bool WaitForNode(const char* path, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  struct stat info {};
  while (Clock::now() < deadline) {
    if (stat(path, &info) == 0 && S_ISCHR(info.st_mode)) return true;
    usleep(20000);
  }
  return false;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the simulator got compared with the image: "" when it matches, else why
// not.
std::string CompareReceived(const std::string& report, const std::string& image, bool request) {
  long long size = 0;
  const std::string sha = FileSha256(image, &size);
  const auto got = Fields(report);
  std::string why;
  auto field = [&](const std::string& key) {
    const auto found = got.find(key);
    return found == got.end() ? std::string("?") : found->second;
  };
  if (field("request") != (request ? "yes" : "no")) why += "request " + field("request") + "; ";
  if (field("bytes") != std::to_string(size)) {
    why += "received " + field("bytes") + " bytes of " + std::to_string(size) + "; ";
  }
  if (field("sha256") != sha) why += "sha256 differs; ";
  return why;
}

// The chip's control lines over the trace: each value sets or clears DTR (0x01)
// and RTS (0x02), the high byte saying which of the two it changes.
struct LineStates {
  std::vector<std::pair<bool, bool>> states;  // DTR, RTS after each value
};
LineStates ReplayLines(const std::string& values) {
  LineStates out;
  bool dtr = false;
  bool rts = false;
  std::istringstream list(values);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item.empty() || item == "-") continue;
    const unsigned long value = std::stoul(item, nullptr, 16);
    if (value & 0x100) dtr = (value & 0x01) != 0;
    if (value & 0x200) rts = (value & 0x02) != 0;
    out.states.emplace_back(dtr, rts);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cases

// The open takes the adapter as a USB adapter, whatever TIOCGSERIAL says of it.
void CaseKind() {
  Checks c;
  std::string detail;
  {
    OwnedFd fd = OpenPort(kAdapter);
    serial_struct serial{};
    if (c.Expect(fd.Valid(), std::string("open: ") + Errno(errno)) &&
        c.Expect(ioctl(fd.Get(), TIOCGSERIAL, &serial) == 0, "TIOCGSERIAL failed")) {
      detail += "TIOCGSERIAL type " + std::to_string(serial.type);
    }
  }
  ospush7::BreakSignals breaks;
  ospush7::CrashGuard crash_guard;
  ospush7::LinuxSerialDevices devices(breaks, crash_guard);
  auto opened = devices.Open(kAdapter);
  if (auto* device = std::get_if<std::unique_ptr<ospush7::SerialDevice>>(&opened)) {
    const bool usb = (*device)->Kind() == ospush7::DeviceKind::kUsbAdapter;
    c.Expect(usb, "not taken as a USB adapter");
    detail += usb ? ", taken as a USB adapter (paced by the clock)" : "";
  } else {
    c.Expect(false, "open refused: " +
                        Errno(std::get<ospush7::SerialDevices::OpenError>(opened).error_number));
  }
  c.ReportAs("usb-kind", detail);
}

// N, Enter, Y: the request and then the whole image through the adapter to the
// simulator. The adapter is looked at while the program waits at step (2) and
// as the image goes out; the chip's settings and control lines come from QEMU's
// trace.
void CaseDownload(const std::string& binary, const std::string& image) {
  PortWatch port;
  port.Open(kAdapter);
  Ask("MARK");
  Checks download;
  download.Expect(Ask("SIM") == "ok", "the simulator did not start");
  ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kAdapter});
  if (!run.Error().empty() || !run.WaitFor(ShowsStep2, 30s)) {
    const std::string why =
        "step (2) not shown; " + Describe(run.Status()) + "; " + ScreenDetail(run);
    for (const char* name :
         {"usb-download", "usb-line-settings", "usb-control-lines"}) {
      Report(name, false, why);
    }
    Ask("SIMREPORT");
    return;
  }
  CheckLineSettings("usb-line-settings-guest", port.Settings());
  const std::optional<int> open_bits = port.ModemBits();

  run.Type("N\r");
  download.Expect(run.WaitFor([](const Screen& s) { return RowStarts(s, 7, kStep3); }, 20s),
                  "step (3) not shown");
  run.Type("\r");
  download.Expect(run.WaitFor([](const Screen& s) { return RowStarts(s, 9, kStep4); }, 20s),
                  "step (4) not shown");
  const auto started = Clock::now();
  run.Type("Y\r");
  // Nothing else looks at the adapter meanwhile (the line use is measured on its own below), so
  // the download's progress is the count on its progress row.
  const std::optional<int> status = run.WaitExitWhileMoving(
      "usb-download",
      [&run] {
        long long loaded = -1;
        std::sscanf(run.View().Row(14).c_str(), " Loaded %lld", &loaded);
        return loaded;
      },
      60s);
  const double seconds = SecondsSince(started);
  const std::optional<int> end_bits = port.ModemBits();
  const std::string received = Ask("SIMREPORT");
  const std::string trace = Ask("TRACE");

  const Screen& s = run.View();
  download.Expect(status == 0, Describe(status));
  download.Expect(RowIs(s, 16, kStep7), "step (7) not on row 16");
  const std::string mismatch = CompareReceived(received, image, true);
  download.Expect(mismatch.empty(), "simulator: " + mismatch + received);
  if (!download.Ok()) download.Expect(false, ScreenDetail(run));
  char timing[96];
  std::snprintf(timing, sizeof timing, "in %.1f s", seconds);
  download.ReportAs(
      "usb-download",
      "request and image received byte for byte, exit 0, step (7) shown, " + std::string(timing));

  // The guest's termios was checked above; the chip got the same from ftdi_sio.
  const auto chip = Fields(trace);
  Checks settings;
  auto field = [&](const char* key) {
    const auto found = chip.find(key);
    return found == chip.end() ? std::string("?") : found->second;
  };
  settings.Expect(field("parity") == "O", "chip parity " + field("parity"));
  settings.Expect(field("data") == "8", "chip data bits " + field("data"));
  settings.Expect(field("stop") == "1", "chip stop bits " + field("stop"));
  settings.Expect(field("baud") == "9600", "chip baud " + field("baud"));
  settings.Expect(field("flow") == "0", "chip flow control " + field("flow"));
  settings.Expect(field("unsupported") == "-", "QEMU refused: " + field("unsupported"));
  settings.ReportAs("usb-line-settings",
                    "termios read back in the guest as set; chip: parity " + field("parity") +
                        ", " + field("data") + " data bits, " + field("stop") + " stop bit, " +
                        field("baud") + " baud, flow control " + field("flow"));

  // DTR on and RTS off after the open, both off at the end: in the guest and on
  // the chip.
  Checks lines;
  const LineStates chip_lines = ReplayLines(field("lines"));
  const bool open_ok = open_bits && (*open_bits & TIOCM_DTR) && !(*open_bits & TIOCM_RTS);
  const bool end_ok = end_bits && !(*end_bits & (TIOCM_DTR | TIOCM_RTS));
  lines.Expect(open_ok, "at step (2): " + LinesText(open_bits));
  lines.Expect(end_ok, "at the end: " + LinesText(end_bits));
  const auto& states = chip_lines.states;
  const bool chip_open =
      std::find(states.begin(), states.end(), std::pair{true, false}) != states.end();
  const bool chip_end = !states.empty() && states.back() == std::pair{false, false};
  lines.Expect(chip_open, "the chip never had DTR on and RTS off: " + field("lines"));
  lines.Expect(chip_end, "the chip did not end with both off: " + field("lines"));
  lines.ReportAs("usb-control-lines",
                 "DTR on, RTS off at step (2), both off at the end; chip " + field("lines"));

}

// The line kept busy by the program's pacing on the adapter, with and without another program
// working 0.4 ms of every millisecond; the bytes ahead counted against a baud clock 2 % slow. No
// simulator runs: the host throws the bytes away.
void CaseLineUse() {
  constexpr int kBytes = 4000;
  ReportLineUse("usb-line-use", kAdapter, kBytes, false, false, 0.95, 3);
  ReportLineUse("usb-line-use-load", kAdapter, kBytes, true, false, 0.93, 3);
}

// Unplugged in the middle of the download: the report comes at once, at the
// image write. Unplugged while the dialogue waits at step (2): the next serial
// call reports it.
void CaseUnplug(const std::string& binary, const std::string& image) {
  Checks c;
  {
    c.Expect(Ask("SIM") == "ok", "the simulator did not start");
    PortWatch port;
    port.Open(kAdapter);
    const auto before = port.Counts();
    ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kAdapter});
    if (c.Expect(run.Error().empty() && run.WaitFor(ShowsStep2, 30s), "step (2) not shown")) {
      run.Type("Y\r");
      c.Expect(run.WaitFor([](const Screen& s) { return RowStarts(s, 7, kStep3); }, 20s),
               "step (3) not shown");
      run.Type("\r");
      // About a second of the image.
      const auto deadline = Clock::now() + 30s;
      while (Clock::now() < deadline) {
        run.Pump(10ms);
        const auto now = port.Counts();
        if (before && now && now->tx - before->tx >= 800) break;
      }
      port = PortWatch();  // so that the adapter comes back as ttyUSB0
      const std::string unplugged = Ask("UNPLUG");
      const auto at = Clock::now();
      c.Expect(unplugged.starts_with("ok"), "unplug: " + unplugged);
      const std::optional<int> status = run.WaitExit(10s);
      const double seconds = SecondsSince(at);
      const Screen& s = run.View();
      const int report_row = s.FindRow(std::regex("^Error 57 at pgm-ctr: [0-9]+$"));
      c.Expect(status == 1, Describe(status));
      c.Expect(seconds < 1.0, "ended " + std::to_string(seconds) + " s after the unplug");
      c.Expect(report_row > 0 && s.Row(report_row) == "Error 57 at pgm-ctr: " +
                                                          std::to_string(kPositionOfTheImageWrite),
               "no \"Error 57 at pgm-ctr: " + std::to_string(kPositionOfTheImageWrite) + "\"");
      c.Expect(run.TerminalGivenBack(), "terminal not given back");
      if (!c.Ok()) c.Expect(false, ScreenDetail(run));
    }
    Ask("SIMREPORT");
  }
  c.Expect(Ask("REPLUG").starts_with("ok"), "replug failed");
  c.Expect(WaitForNode(kAdapter, 10s), std::string(kAdapter) + " did not come back");
  {
    ProgramRun run({.binary = binary, .args = {"1", image}, .com1 = kAdapter});
    if (c.Expect(run.Error().empty() && run.WaitFor(ShowsStep2, 30s),
                 "after the replug: step (2) not shown")) {
      c.Expect(Ask("UNPLUG").starts_with("ok"), "second unplug failed");
      run.Type("N\r");
      const std::optional<int> status = run.WaitExit(10s);
      const Screen& s = run.View();
      c.Expect(status == 1, "at step (2): " + Describe(status));
      c.Expect(RowIs(s, 7, "Error 57 at pgm-ctr: " + std::to_string(kPositionOfTheRequest)),
               "at step (2): no \"Error 57 at pgm-ctr: " + std::to_string(kPositionOfTheRequest) +
                   "\" on row 7");
      c.Expect(run.TerminalGivenBack(), "at step (2): terminal not given back");
      if (!c.Ok()) c.Expect(false, ScreenDetail(run));
    }
  }
  // During the closing beeps the port is done with: the run ends as it would
  // have.
  c.Expect(Ask("REPLUG").starts_with("ok"), "third replug failed");
  c.Expect(WaitForNode(kAdapter, 10s), std::string(kAdapter) + " did not come back");
  c.Expect(Ask("SIM") == "ok", "the simulator did not start");
  {
    ProgramRun run({.binary = binary, .args = {"1", kSmallImage}, .com1 = kAdapter});
    if (c.Expect(run.Error().empty() && run.WaitFor(ShowsStep2, 30s),
                 "beeps: step (2) not shown")) {
      run.Type("Y\r");
      run.WaitFor([](const Screen& s) { return RowStarts(s, 7, kStep3); }, 20s);
      run.Type("\r");
      c.Expect(run.WaitFor([](const Screen& s) { return s.Bells() >= 1; }, 30s), "beeps: no bell");
      c.Expect(Ask("UNPLUG").starts_with("ok"), "unplug during the beeps failed");
      const std::optional<int> status = run.WaitExit(10s);
      c.Expect(status == 0, "during the beeps: " + Describe(status));
      c.Expect(run.View().Contains(kStep7), "during the beeps: step (7) not shown");
      c.Expect(run.TerminalGivenBack(), "during the beeps: terminal not given back");
      if (!c.Ok()) c.Expect(false, ScreenDetail(run));
    }
  }
  Ask("SIMREPORT");
  c.ReportAs("usb-unplug",
             "mid-transfer: Error 57 at pgm-ctr: " + std::to_string(kPositionOfTheImageWrite) +
                 " within 1 s; at step (2): Error 57 at pgm-ctr: " +
                 std::to_string(kPositionOfTheRequest) +
                 "; exit 1 and the terminal given back both times; during the "
                 "beeps: a clean "
                 "end, exit 0");
}

// Y, Enter, then the image through the adapter; "" when the simulator got it
// whole.
std::string DownloadThrough(const RunSetup& setup, const std::string& image) {
  if (Ask("SIM") != "ok") return "the simulator did not start";
  std::string why;
  {
    ProgramRun run(setup);
    if (run.Error().empty() && run.WaitFor(ShowsStep2, 30s)) {
      run.Type("Y\r");
      run.WaitFor([](const Screen& s) { return RowStarts(s, 7, kStep3); }, 20s);
      run.Type("\r");
      const std::optional<int> status = run.WaitExit(60s);
      if (status != 0) why += Describe(status) + "; " + ScreenDetail(run) + "; ";
    } else {
      why += "step (2) not shown; " + Describe(run.Status()) + "; " + ScreenDetail(run) + "; ";
    }
  }
  const std::string mismatch = CompareReceived(Ask("SIMREPORT"), image, false);
  return why + mismatch;
}

// The adapter is back (the unplug case left it unplugged) and a new run
// downloads on it.
void CaseReplug(const std::string& binary) {
  Checks c;
  c.Expect(Ask("REPLUG").starts_with("ok"), "replug failed");
  const auto plugged = Clock::now();
  const bool back = WaitForNode(kAdapter, 10s);
  const double seconds = SecondsSince(plugged);
  if (c.Expect(back, std::string(kAdapter) + " did not come back")) {
    const std::string why = DownloadThrough(
        {.binary = binary, .args = {"1", kSmallImage}, .com1 = kAdapter}, kSmallImage);
    c.Expect(why.empty(), why);
  }
  char detail[96];
  std::snprintf(detail, sizeof detail, "%s back %.2f s after device_add; 2048 bytes downloaded",
                kAdapter, seconds);
  c.ReportAs("usb-replug", detail);
}

// The node as the kernel makes it (root only): 68 for an unprivileged user;
// with access, the same user downloads.
void CaseUnprivileged(const std::string& binary) {
  Checks c;
  struct stat before {};
  stat(kAdapter, &before);
  c.Expect((before.st_mode & 0006) == 0, "the node is open to everybody");
  {
    ProgramRun run(
        {.binary = binary, .args = {"1", kSmallImage}, .com1 = kAdapter, .uid = kNobody});
    ExpectOpenFailure("usb-unprivileged-refused", run, 68);
  }
  (void)!chown(kAdapter, kNobody, static_cast<gid_t>(-1));
  const std::string why = DownloadThrough(
      {.binary = binary, .args = {"1", kSmallImage}, .com1 = kAdapter, .uid = kNobody},
      kSmallImage);
  c.Expect(why.empty(), "with access: " + why);
  (void)!chown(kAdapter, before.st_uid, before.st_gid);
  c.ReportAs("usb-unprivileged", "without access: Error 68; owning the node: downloaded");
}

// Unplugged while a descriptor of it is still open, the adapter comes back as
// ttyUSB1: a run given ttyUSB0 finds nothing there (68) and never opens the
// other node.
void CaseRenamed(const std::string& binary) {
  constexpr const char* kRenamed = "/dev/ttyUSB1";
  Checks c;
  {
    PortWatch held;
    c.Expect(held.Open(kAdapter), "cannot open the adapter");
    c.Expect(Ask("UNPLUG").starts_with("ok"), "unplug failed");
    c.Expect(Ask("REPLUG").starts_with("ok"), "replug failed");
    c.Expect(WaitForNode(kRenamed, 10s), std::string(kRenamed) + " did not appear");
  }
  struct stat info {};
  c.Expect(stat(kAdapter, &info) != 0, std::string(kAdapter) + " is there again");
  PortWatch renamed;
  renamed.Open(kRenamed);
  const auto before = renamed.Counts();
  {
    ProgramRun run({.binary = binary, .args = {"1", kSmallImage}, .com1 = kAdapter});
    ExpectOpenFailure("usb-renamed-refused", run, 68);
  }
  const auto after = renamed.Counts();
  c.Expect(before && after && after->tx == before->tx, "something was sent on ttyUSB1");
  c.ReportAs("usb-renamed", std::string("back as ") + kRenamed + "; a run on " + kAdapter +
                                " gives Error 68 and sends nothing");
}

// `ospush7 --list` on the real ftdi_sio driver: the adapter with its USB ids.
void CaseList(const std::string& binary) {
  Checks c;
  const ListOutcome listed = RunList(binary);
  c.Expect(listed.status == 0, "exit status " + Describe(listed.status));
  const std::string adapter = LineStarting(listed.text, std::string(kAdapter) + ": ");
  c.Expect(adapter.starts_with(std::string(kAdapter) + ": USB serial adapter 0403:6001"),
           "listed as: " + (adapter.empty() ? std::string("nothing") : adapter));
  c.Expect(adapter.ends_with("(driver ftdi_sio)"), "no ftdi_sio driver named");
  c.ReportAs("usb-list", adapter);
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
  // The host's answers come on the console: read as lines, not echoed back.
  termios console{};
  if (tcgetattr(STDIN_FILENO, &console) == 0) {
    console.c_lflag &= ~(ECHO | ECHONL);
    tcsetattr(STDIN_FILENO, TCSANOW, &console);
  }
  if (Ask("SYNC") != "go") Say("VMRIG the host did not answer");
  if (!WaitForNode(kAdapter, 30s)) {
    Say(std::string("VMRIG no ") + kAdapter);
    return 1;
  }
  CaseKind();
  CaseList(binary);
  CaseDownload(binary, image);
  CaseLineUse();
  CaseUnplug(binary, image);
  CaseReplug(binary);
  CaseUnprivileged(binary);
  CaseRenamed(binary);
  return 0;
}
