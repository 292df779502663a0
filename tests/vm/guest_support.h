#pragma once

// What both guest drivers of the virtual-machine stages use: the case report lines, a small
// terminal emulator that rebuilds the program's screen, one run of ospush7 on a pseudo-terminal
// of the guest, and the port seen from the side through a descriptor of the driver's own.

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

#include "host/linux/owned_fd.h"

namespace ospush7::vmrig {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoSuchPort = "/nonexistent/com2";
constexpr uid_t kNobody = 65534;

constexpr std::string_view kStep1 =
    "(1) Connect a cable from your serial (COM) port to the Q7R CPU port.";
constexpr std::string_view kStep1Second = "    Power Cycle the Q7R.";
// The questions as they stand before the answer (the rows are read without trailing blanks).
constexpr std::string_view kStep2 = "(2) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))?";
constexpr std::string_view kStep3 = "(3) Power Cycle the Q7R then Press 'Enter'?";
constexpr std::string_view kStep4 = "(4) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))?";
constexpr std::string_view kStep6 =
    "(6) Loading Q7R Operating System.  The RUN LED should flash fast.";
constexpr std::string_view kStep7 = "(7) Power Cycle Q7R.  The RUN LED should not flash";

inline void Say(const std::string& line) {
  std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

inline void Report(const std::string& name, bool pass, const std::string& detail) {
  Say("CASE " + name + (pass ? " PASS " : " FAIL ") + detail);
}

// Collects the failed expectations of one case.
class Checks {
 public:
  bool Expect(bool condition, const std::string& what) {
    if (!condition) failed_.push_back(what);
    return condition;
  }
  bool Ok() const { return failed_.empty(); }
  void ReportAs(const std::string& name, const std::string& pass_detail) const {
    std::string detail;
    for (const std::string& item : failed_) detail += (detail.empty() ? "" : "; ") + item;
    Report(name, Ok(), Ok() ? pass_detail : detail);
  }

 private:
  std::vector<std::string> failed_;
};

inline std::string Errno(int error) {
  return std::strerror(error);
}

inline OwnedFd OpenPort(const char* path) {
  return OwnedFd(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// ---------------------------------------------------------------------------------------------
// A small screen emulator: enough of the terminal's control sequences to rebuild the rows.

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  Screen() { Clear(); }

  void Feed(std::string_view bytes) {
    for (const char c : bytes) Step(static_cast<unsigned char>(c));
  }

  // Row 1..25 without its trailing blanks.
  std::string Row(int row) const {
    std::string text = cells_[row - 1];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // Every row that is not empty, as "row:text", for failure details.
  std::string Dump() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) {
      if (!Row(r).empty()) out += "[" + std::to_string(r) + "]" + Row(r) + " ";
    }
    return out;
  }

  // The first row (1..25) whose text matches, or 0.
  int FindRow(const std::regex& pattern) const {
    for (int r = 1; r <= kRows; ++r) {
      if (std::regex_search(Row(r), pattern)) return r;
    }
    return 0;
  }
  bool Contains(std::string_view text) const {
    for (int r = 1; r <= kRows; ++r) {
      if (Row(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
  int Bells() const { return bells_; }
  bool AutoWrap() const { return autowrap_; }
  bool CursorShown() const { return cursor_shown_; }

 private:
  enum class State { kGround, kEscape, kCsi, kOsc, kOscEscape, kCharset, kUtf8 };

  void Clear() {
    for (std::string& row : cells_) row.assign(kColumns, ' ');
  }

  void Step(unsigned char c) {
    switch (state_) {
      case State::kGround:
        Ground(c);
        return;
      case State::kUtf8:
        if ((c & 0xC0) == 0x80 && --utf8_left_ > 0) return;
        state_ = State::kGround;
        if ((c & 0xC0) != 0x80) {
          Ground(c);
          return;
        }
        Put('?');  // every non-ASCII glyph
        return;
      case State::kEscape:
        Escape(c);
        return;
      case State::kCsi:
        if (c >= 0x30 && c <= 0x3F) {
          params_ += static_cast<char>(c);
        } else if (c >= 0x40 && c <= 0x7E) {
          Csi(static_cast<char>(c));
          state_ = State::kGround;
        } else if (c < 0x20) {
          Control(c);
        }
        return;
      case State::kOsc:
        if (c == 0x07) state_ = State::kGround;
        if (c == 0x1B) state_ = State::kOscEscape;
        return;
      case State::kOscEscape:
        state_ = State::kGround;
        return;
      case State::kCharset:
        state_ = State::kGround;
        return;
    }
  }

  void Ground(unsigned char c) {
    if (c == 0x1B) {
      state_ = State::kEscape;
    } else if (c < 0x20 || c == 0x7F) {
      Control(c);
    } else if (c < 0x80) {
      Put(static_cast<char>(c));
    } else {
      utf8_left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      state_ = State::kUtf8;
    }
  }

  void Control(unsigned char c) {
    switch (c) {
      case '\r':
        col_ = 0;
        wrap_pending_ = false;
        break;
      case '\n':
      case 0x0B:
      case 0x0C:
        LineFeed();
        break;
      case '\b':
        if (col_ > 0) --col_;
        wrap_pending_ = false;
        break;
      case '\t':
        col_ = std::min(kColumns - 1, (col_ / 8 + 1) * 8);
        break;
      case 0x07:
        ++bells_;
        break;
      default:
        break;
    }
  }

  void Escape(unsigned char c) {
    state_ = State::kGround;
    switch (c) {
      case '[':
        params_.clear();
        state_ = State::kCsi;
        break;
      case ']':
        state_ = State::kOsc;
        break;
      case '(':
      case ')':
        state_ = State::kCharset;
        break;
      case '7':
        saved_ = {row_, col_};
        break;
      case '8':
        std::tie(row_, col_) = saved_;
        break;
      case 'D':
        LineFeed();
        break;
      case 'E':
        col_ = 0;
        LineFeed();
        break;
      case 'M':
        if (row_ == 0) {
          ScrollDown(1);
        } else {
          --row_;
        }
        break;
      case 'c':
        Clear();
        row_ = col_ = 0;
        autowrap_ = true;
        break;
      default:
        break;
    }
  }

  std::vector<int> Params() const {
    std::vector<int> values{0};
    for (const char c : params_) {
      if (c >= '0' && c <= '9') {
        values.back() = values.back() * 10 + (c - '0');
      } else if (c == ';') {
        values.push_back(0);
      }
    }
    return values;
  }

  void Csi(char final) {
    const bool is_private = !params_.empty() && params_[0] == '?';
    const std::vector<int> p = Params();
    const int n = std::max(1, p[0]);
    wrap_pending_ = false;
    switch (final) {
      case 'H':
      case 'f':
        row_ = std::clamp(n - 1, 0, kRows - 1);
        col_ = std::clamp((p.size() > 1 ? std::max(1, p[1]) : 1) - 1, 0, kColumns - 1);
        break;
      case 'A':
        row_ = std::max(0, row_ - n);
        break;
      case 'B':
        row_ = std::min(kRows - 1, row_ + n);
        break;
      case 'C':
        col_ = std::min(kColumns - 1, col_ + n);
        break;
      case 'D':
        col_ = std::max(0, col_ - n);
        break;
      case 'G':
        col_ = std::clamp(n - 1, 0, kColumns - 1);
        break;
      case 'd':
        row_ = std::clamp(n - 1, 0, kRows - 1);
        break;
      case 'J':
        if (p[0] == 0) {
          cells_[row_].replace(col_, kColumns - col_, kColumns - col_, ' ');
          for (int r = row_ + 1; r < kRows; ++r) cells_[r].assign(kColumns, ' ');
        } else if (p[0] == 1) {
          for (int r = 0; r < row_; ++r) cells_[r].assign(kColumns, ' ');
          cells_[row_].replace(0, col_ + 1, col_ + 1, ' ');
        } else {
          Clear();
        }
        break;
      case 'K':
        if (p[0] == 0) {
          cells_[row_].replace(col_, kColumns - col_, kColumns - col_, ' ');
        } else if (p[0] == 1) {
          cells_[row_].replace(0, col_ + 1, col_ + 1, ' ');
        } else {
          cells_[row_].assign(kColumns, ' ');
        }
        break;
      case 'X': {
        const int count = std::min(n, kColumns - col_);
        cells_[row_].replace(col_, count, count, ' ');
        break;
      }
      case 'S':
        ScrollUp(n);
        break;
      case 'T':
        ScrollDown(n);
        break;
      case 'h':
      case 'l':
        if (is_private) {
          for (const int mode : p) {
            if (mode == 7) autowrap_ = final == 'h';
            if (mode == 25) cursor_shown_ = final == 'h';
          }
        }
        break;
      default:  // SGR and everything else leave the text alone
        break;
    }
  }

  void Put(char c) {
    if (wrap_pending_) {
      col_ = 0;
      LineFeed();
      wrap_pending_ = false;
    }
    cells_[row_][col_] = c;
    if (col_ < kColumns - 1) {
      ++col_;
    } else if (autowrap_) {
      wrap_pending_ = true;
    }
  }

  void LineFeed() {
    wrap_pending_ = false;
    if (row_ < kRows - 1) {
      ++row_;
    } else {
      ScrollUp(1);
    }
  }

  void ScrollUp(int n) {
    for (int i = 0; i < n; ++i) {
      for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
      cells_[kRows - 1].assign(kColumns, ' ');
    }
  }

  void ScrollDown(int n) {
    for (int i = 0; i < n; ++i) {
      for (int r = kRows - 1; r > 0; --r) cells_[r] = cells_[r - 1];
      cells_[0].assign(kColumns, ' ');
    }
  }

  std::array<std::string, kRows> cells_;
  int row_ = 0;
  int col_ = 0;
  bool wrap_pending_ = false;
  bool autowrap_ = true;
  bool cursor_shown_ = true;
  std::pair<int, int> saved_{0, 0};
  State state_ = State::kGround;
  int utf8_left_ = 0;
  std::string params_;
  int bells_ = 0;
};

// ---------------------------------------------------------------------------------------------
// One run of ospush7 on a fresh pseudo-terminal of the guest, as the controlling terminal of a
// session of its own (so Ctrl+\ reaches only the program).

struct RunSetup {
  std::string binary;
  std::vector<std::string> args;
  std::string com1;
  std::optional<uid_t> uid = std::nullopt;  // run unprivileged
};

class ProgramRun {
 public:
  explicit ProgramRun(const RunSetup& setup) {
    master_ = OwnedFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.Valid() || grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0) {
      error_ = "pseudo-terminal: " + Errno(errno);
      return;
    }
    const std::string slave = ptsname(master_.Get());
    winsize size{};
    size.ws_row = Screen::kRows;
    size.ws_col = Screen::kColumns;
    ioctl(master_.Get(), TIOCSWINSZ, &size);
    tcgetattr(master_.Get(), &settings_before_);
    if (setup.uid) (void)!chown(slave.c_str(), *setup.uid, static_cast<gid_t>(-1));
    fcntl(master_.Get(), F_SETFL, fcntl(master_.Get(), F_GETFL) | O_NONBLOCK);

    std::vector<std::string> env_strings = {"PATH=/bin", "HOME=/", "TERM=linux",
                                            "OSPUSH7_COM1=" + setup.com1,
                                            std::string("OSPUSH7_COM2=") + kNoSuchPort};
    std::vector<std::string> arg_strings = {setup.binary};
    arg_strings.insert(arg_strings.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    for (std::string& s : env_strings) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
      error_ = "fork: " + Errno(errno);
      return;
    }
    if (pid_ == 0) {
      // Child: only async-signal-safe calls from here on.
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      if (tty < 0) _exit(120);
      ioctl(tty, TIOCSCTTY, 0);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      if (tty > 2) close(tty);
      if (chdir("/") != 0) _exit(121);
      if (setup.uid) {
        if (setgroups(0, nullptr) != 0 || setgid(*setup.uid) != 0 || setuid(*setup.uid) != 0) {
          _exit(122);
        }
      }
      signal(SIGQUIT, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }

  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  const std::string& Error() const { return error_; }
  const Screen& View() const { return screen_; }
  // The terminal's settings, the cursor and auto-wrap are as they were before the run.
  bool TerminalGivenBack() const {
    termios now{};
    if (tcgetattr(master_.Get(), &now) != 0) return false;
    return now.c_iflag == settings_before_.c_iflag && now.c_oflag == settings_before_.c_oflag &&
           now.c_cflag == settings_before_.c_cflag && now.c_lflag == settings_before_.c_lflag &&
           std::equal(std::begin(now.c_cc), std::end(now.c_cc),
                      std::begin(settings_before_.c_cc)) &&
           screen_.CursorShown() && screen_.AutoWrap();
  }

  void Type(std::string_view keys) { (void)!write(master_.Get(), keys.data(), keys.size()); }

  // Reads what the program wrote for up to timeout (or until it ends); true when it ended.
  bool Pump(std::chrono::milliseconds timeout) {
    if (Reap()) {
      Drain();
      return true;
    }
    pollfd pfd{master_.Get(), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) > 0) Drain();
    return Reap();
  }

  // Waits until condition holds on the screen; false on timeout or when the program ended first.
  bool WaitFor(const std::function<bool(const Screen&)>& condition, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (condition(screen_)) return true;
      if (Pump(50ms)) {
        Drain();
        return condition(screen_);
      }
    }
    return condition(screen_);
  }

  // The exit status (128 + signal when killed), or nothing on timeout.
  std::optional<int> WaitExit(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && Clock::now() < deadline) Pump(50ms);
    if (status_) Drain();
    return status_;
  }

  // The exit status, waiting as long as progress() keeps changing: nothing when the program
  // still runs after progress() stood still for `stall`. A loaded host slows the guest down
  // without bound, so a long transfer is judged by whether it moves, not by its time. While it
  // moves, a "VMRIG PROGRESS" line now and then tells the host that the guest is alive.
  std::optional<int> WaitExitWhileMoving(const std::string& what,
                                         const std::function<long long()>& progress,
                                         std::chrono::seconds stall) {
    long long last = progress();
    auto moved = Clock::now();
    auto said = moved;
    while (!status_ && Clock::now() - moved < stall) {
      Pump(50ms);
      const long long now = progress();
      if (now == last) continue;
      last = now;
      moved = Clock::now();
      if (moved - said >= 10s) {
        Say("VMRIG PROGRESS " + what + " " + std::to_string(now));
        said = moved;
      }
    }
    if (status_) Drain();
    return status_;
  }

  std::optional<int> Status() const { return status_; }
  void Signal(int signal_number) {
    if (pid_ > 0 && !status_) kill(pid_, signal_number);
  }

 private:
  void Drain() {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = read(master_.Get(), buffer.data(), buffer.size());
      if (n <= 0) return;
      screen_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }

  bool Reap() {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  OwnedFd master_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string error_;
  Screen screen_;
  termios settings_before_{};
};

inline bool RowIs(const Screen& s, int row, std::string_view text) {
  return s.Row(row) == text;
}
inline bool RowStarts(const Screen& s, int row, std::string_view text) {
  return s.Row(row).starts_with(text);
}
inline bool ShowsStep2(const Screen& s) {
  return RowStarts(s, 5, kStep2);
}

inline std::string Describe(const std::optional<int>& status) {
  return status ? "exit " + std::to_string(*status) : std::string("no exit in time");
}

// ---------------------------------------------------------------------------------------------
// The port seen from the side, through a descriptor of the driver's own, opened before the
// program starts: every open of a tty raises DTR and RTS, so a look that opened the port later
// would change what it looks at. Held across the program's end, it keeps the kernel's hang-up at
// the last close from hiding what the program itself did to the control lines.

class PortWatch {
 public:
  PortWatch() = default;
  bool Open(const char* path) {
    fd_ = OpenPort(path);
    return fd_.Valid();
  }
  std::optional<int> ModemBits() const {
    int bits = 0;
    if (ioctl(fd_.Get(), TIOCMGET, &bits) != 0) return std::nullopt;
    return bits;
  }
  std::optional<serial_icounter_struct> Counts() const {
    serial_icounter_struct counts{};
    if (ioctl(fd_.Get(), TIOCGICOUNT, &counts) != 0) return std::nullopt;
    return counts;
  }
  std::optional<termios> Settings() const {
    termios t{};
    if (tcgetattr(fd_.Get(), &t) != 0) return std::nullopt;
    return t;
  }
  int Get() const { return fd_.Get(); }

 private:
  OwnedFd fd_;
};

inline std::string LinesText(const std::optional<int>& bits) {
  if (!bits) return "TIOCMGET failed";
  return std::string("DTR ") + ((*bits & TIOCM_DTR) ? "on" : "off") + ", RTS " +
         ((*bits & TIOCM_RTS) ? "on" : "off");
}

// Checks DTR and RTS against what is expected and reports the case.
inline void ReportControlLines(const std::string& name, const std::optional<int>& bits, bool dtr,
                               bool rts, const std::string& when) {
  const bool pass = bits && ((*bits & TIOCM_DTR) != 0) == dtr && ((*bits & TIOCM_RTS) != 0) == rts;
  Report(name, pass, when + ": " + LinesText(bits));
}

// The line settings of the open port as its driver kept them.
inline void CheckLineSettings(const std::string& name, const std::optional<termios>& t) {
  Checks c;
  if (!c.Expect(t.has_value(), "tcgetattr failed")) return c.ReportAs(name, "");
  c.Expect(cfgetispeed(&*t) == B9600, "input speed not 9600");
  c.Expect(cfgetospeed(&*t) == B9600, "output speed not 9600");
  c.Expect((t->c_cflag & CSIZE) == CS8, "not CS8");
  c.Expect((t->c_cflag & PARENB) != 0, "PARENB off");
  c.Expect((t->c_cflag & PARODD) != 0, "PARODD off");
  c.Expect((t->c_cflag & CMSPAR) == 0, "CMSPAR on");
  c.Expect((t->c_cflag & CSTOPB) == 0, "two stop bits");
  c.Expect((t->c_cflag & CLOCAL) != 0, "CLOCAL off");
  c.Expect((t->c_cflag & CREAD) != 0, "CREAD off");
  c.Expect((t->c_cflag & CRTSCTS) == 0, "CRTSCTS on");
  c.Expect((t->c_cflag & HUPCL) != 0, "HUPCL off");
  c.Expect((t->c_iflag & (IXON | IXOFF | IXANY)) == 0, "software flow control on");
  c.Expect((t->c_iflag & (INPCK | PARMRK | IGNPAR | ISTRIP)) == 0, "parity check/mark/strip on");
  c.Expect((t->c_iflag & (IGNBRK | BRKINT | INLCR | IGNCR | ICRNL)) == 0, "input not raw");
  c.Expect((t->c_oflag & OPOST) == 0, "output processing on");
  c.Expect((t->c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0, "local modes not raw");
  c.ReportAs(name, "9600/9600 CS8 PARENB PARODD 1 stop CREAD CLOCAL HUPCL, no flow control, raw");
}

inline std::string ScreenDetail(const ProgramRun& run) {
  return "screen: " + run.View().Dump();
}

// A failure while opening the port: the report comes right below the step (1) lines. With a
// cause, the line on standard error (the terminal here) comes right below the report: it is
// cause exactly, or starts with it.
inline void ExpectOpenFailure(const std::string& name, ProgramRun& run, int code,
                              const std::string& cause = {}, bool exact = true) {
  Checks c;
  if (!c.Expect(run.Error().empty(), run.Error())) return c.ReportAs(name, "");
  const std::optional<int> status = run.WaitExit(30s);
  const Screen& s = run.View();
  c.Expect(status == 1, Describe(status));
  c.Expect(RowIs(s, 2, kStep1) && RowIs(s, 3, kStep1Second), "step (1) lines not on rows 2-3");
  const std::regex report("^Error " + std::to_string(code) + " at pgm-ctr: [0-9]+$");
  c.Expect(std::regex_search(s.Row(5), report),
           "no \"Error " + std::to_string(code) + " at pgm-ctr: N\" on row 5");
  c.Expect(!s.Contains("(2)"), "step (2) shown");
  if (!cause.empty()) {
    c.Expect(exact ? s.Row(6) == cause : s.Row(6).starts_with(cause),
             "row 6 is not \"" + cause + (exact ? "\"" : "...\""));
  }
  if (!c.Ok()) c.Expect(false, ScreenDetail(run));
  c.ReportAs(name, s.Row(5) + " below the step (1) lines" +
                       (cause.empty() ? std::string() : ", then \"" + s.Row(6) + "\"") +
                       ", exit 1");
}

// `ospush7 --list` with no terminal (a session of its own, standard input /dev/null): its exit
// status and standard output.
struct ListOutcome {
  std::optional<int> status;
  std::string text;
};

inline ListOutcome RunList(const std::string& binary) {
  ListOutcome outcome;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return outcome;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--list"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/bin"), nullptr};
    execve(binary.c_str(), argv, envp);
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) outcome.text.append(buffer, n);
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  return outcome;
}

// The line of text that starts with prefix, or empty.
inline std::string LineStarting(const std::string& text, std::string_view prefix) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (std::string_view(text).substr(at, end - at).starts_with(prefix)) {
      return text.substr(at, end - at);
    }
    at = end + 1;
  }
  return {};
}

}  // namespace ospush7::vmrig
