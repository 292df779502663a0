#pragma once

// Runs the real ospush7 binary on a pseudo-terminal of a chosen size, feeds what it writes
// through libvterm, and lets a test type keys, wait for screen text and read the whole screen.
//
// A run, step by step (ProgramRun's constructor):
//  1. a pseudo-terminal of columns x rows is made; its slave keeps the kernel's default
//     settings, canonical with echo, like a shell's terminal; they are recorded as "before";
//  2. a child process becomes a session leader with the slave as its controlling terminal (and
//     as stdin, stdout and, with stderr_on_terminal, stderr; else stderr is a pipe), then, as root,
//     enters a private mount namespace in which every /dev/ttyS* is bound to /dev/null (the guard;
//     skipped with a note where not permitted);
//  3. the environment is built from nothing: PATH, TMPDIR and the sanitizers' settings from the
//     test's own, OSPUSH7_COM1=/nonexistent/com1, OSPUSH7_COM2=/nonexistent/com2 and
//     LC_ALL=C.UTF-8, each unless RunOptions::env names it, and RunOptions::env;
//     the current directory is RunOptions::cwd, or a fresh empty temporary directory;
//  4. typed_ahead goes into the terminal while the child still waits, so the canonical line
//     discipline reads it (its echo is shown, Enter's CR becomes LF) before the program starts;
//  5. the child execs the binary (as nobody with as_nobody), with default signal dispositions,
//     an empty signal mask and no core files.
// The harness keeps a descriptor of the slave itself, so the terminal outlives the program and
// its settings and left-over input can be read after the run (CloseTerminal() ends it early).
// Everything read from the terminal goes into libvterm; the harness reads it whenever one of its
// calls runs (no thread), so a program that writes much while the test sleeps just waits.
//
// Typical use:
//   TempDir dir;
//   dir.WriteFile("OS.IMG", "image bytes");
//   ProgramRun run({.args = {"1", "OS.IMG"}, .cwd = dir.Path()});
//   ASSERT_TRUE(run.WaitForText("(2)"));
//   run.Type("N\r");
//   EXPECT_EQ(run.WaitForExit(), 1);
//   ExpectScreen(run, {"first row", "", "third row"});
//   EXPECT_EQ(run.TerminalSettingsChange(), "");

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ospush7::e2e {

using namespace std::chrono_literals;

// A RunOptions::env value that stands for the path of the program's own terminal (its
// pseudo-terminal slave, /dev/pts/N), known only once the run has made it.
inline constexpr std::string_view kOwnTerminal = "<own terminal>";

struct RunOptions {
  std::vector<std::string> args{};  // argv[1..]
  int columns = 80;
  int rows = 25;
  // The terminal reports its size as 0 x 0 (TIOCGWINSZ); the emulator still has columns x rows.
  bool window_size_unknown = false;
  // The size the terminal reports when it is not columns x rows (0: columns x rows); the
  // emulator has columns x rows.
  int reported_columns = 0;
  int reported_rows = 0;
  // Environment additions. OSPUSH7_COM1 and OSPUSH7_COM2 default to paths that do not exist,
  // so no test can ever reach a real /dev/ttyS*.
  std::map<std::string, std::string> env{};
  std::string cwd{};  // empty: a fresh empty temporary directory
  // Bytes typed into the terminal before the program starts. The terminal is then in canonical
  // mode: CR becomes LF, and its signal and editing keys (Ctrl+C, Ctrl+\, DEL...) act as the
  // line discipline makes them act, so use printable bytes and Enter here.
  std::string typed_ahead{};
  // Run as an unprivileged user (nobody, 65534), from a copy of the binary in a temporary
  // directory (the build tree may not be reachable for nobody). Check
  // ProgramRun::WhyCannotRunAsNobody() first and skip the test with its note when it gives one
  // (the constructor throws otherwise).
  bool as_nobody = false;
  std::string binary{};  // empty: the ospush7 built with the tests
  // Resource limits of the program (setrlimit: resource -> soft and hard limit), such as
  // {RLIMIT_FSIZE, 0} for `ulimit -f 0`.
  std::map<int, rlim_t> limits{};
  // Directories bound over others in the program's private mount namespace ({source, target}:
  // a fake /sys over /sys), so it reads trees the test made. Needs root; check
  // ProgramRun::WhyCannotBindMounts() first and skip the test with its note when it gives one.
  std::vector<std::pair<std::string, std::string>> bind_mounts{};
  // Standard error goes to the terminal as in a shell. Otherwise (the default) it goes into a
  // pipe that ProgramRun::StderrText() reads, so the screen shows only what the program drew.
  bool stderr_on_terminal = false;
};

class TempDir;
class VirtualSerialLine;

// The start of most download tests: `ospush7 2 <image>` in dir, with COM2 on line.
RunOptions OnCom2(const VirtualSerialLine& line, const TempDir& dir, std::string image = "OS.IMG");

class ProgramRun {
 public:
  explicit ProgramRun(const RunOptions& options);
  ~ProgramRun();  // kills the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Why as_nobody cannot work here (not root, or a temporary directory that not every user may
  // enter), or nothing when it can.
  static std::optional<std::string> WhyCannotRunAsNobody();
  // Why bind_mounts cannot work here (not root), or nothing when they can.
  static std::optional<std::string> WhyCannotBindMounts();

  // Bytes into the terminal, as typed keys.
  void Type(std::string_view bytes);
  // Waits until the screen contains text (UTF-8) somewhere; false on timeout. The screen is read
  // row after row as one string, so a text wrapped over a row end is found too.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // Waits until condition() holds (the terminal is read between tries); false on timeout.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);
  // Waits for the program to end; its exit status (128 + signal when killed), nullopt on timeout.
  // Everything it wrote before it ended is on the screen afterwards.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
  // Reads the terminal until nothing more comes for `quiet` (for screens that end no wait).
  void WaitForQuiet(std::chrono::milliseconds quiet = 100ms,
                    std::chrono::milliseconds timeout = 5s);
  void Signal(int signal_number);
  pid_t Pid() const;

  // The screen as H rows of W glyphs each (UTF-8), blank cells as spaces.
  std::vector<std::string> Rows();
  std::string Row(int row);  // 1-based
  // The cursor as libvterm sees it, 1-based, and whether it is visible.
  int CursorRow();
  int CursorColumn();
  bool CursorVisible();
  // Whether the terminal would wrap at the right margin now (tried on a replay of the output,
  // the screen itself is not touched).
  bool AutoWrapOn();
  // The cell at row, column (1-based) is drawn light grey (colour 7) on black (colour 0).
  bool CellIsGreyOnBlack(int row, int column);
  // How many bells (BEL) the program sent.
  int BellCount();
  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const;
  // Everything the program wrote to standard error so far (empty with stderr_on_terminal).
  const std::string& StderrText();
  // The terminal settings after the run equal those from before it.
  bool TerminalSettingsRestored();
  // "" when they are equal, else which fields differ (for failure messages).
  std::string TerminalSettingsChange();
  // The terminal settings from before the run (the kernel's defaults: canonical, echo).
  termios TerminalSettingsBefore() const;
  // The terminal settings as they are now (while the program runs: the program's own).
  termios TerminalSettingsNow();
  // After the run: every byte still waiting in the terminal's input, as the shell would get it.
  std::string InputLeftForShell();
  const std::string& WorkDir() const;

  // The terminal stops taking output (like a stalled terminal window) until ResumeReading().
  void StopReading();
  void ResumeReading();
  // The window takes a new size: the emulator's screen is cut or extended (its contents stay
  // where they are) and the terminal reports the new size (TIOCSWINSZ), which sends SIGWINCH.
  void Resize(int columns, int rows);
  // Bytes written to the terminal by another program (a shell printing its job status), shown
  // as the program's own output is.
  void WriteToTerminal(std::string_view bytes);
  // Sets the terminal's settings from outside, as a shell does while the program is stopped.
  void SetTerminalSettings(const termios& settings);

  // The terminal goes away (its master side is closed): the program sees a hang-up.
  void CloseTerminal();

  // Whether /dev/ttyS* were hidden from the program by the mount-namespace guard.
  bool GuardActive() const;
  // When the exec of the binary took place.
  std::chrono::steady_clock::time_point ExecTime() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Pads each expected row to W and the list to H rows, then compares the whole screen, row by row,
// with a readable failure message.
void ExpectScreen(ProgramRun& run, const std::vector<std::string>& expected_rows, int columns = 80,
                  int rows = 25);

// A run of the binary with no controlling terminal at all: a session of its own, stdin from
// /dev/null, stdout and stderr captured (pipes). args, env, cwd, binary as for ProgramRun.
struct DetachedResult {
  std::optional<int> exit_status;  // nullopt: still running at the timeout (then killed)
  std::string stderr_text;
  std::string stdout_text;
};
DetachedResult RunWithoutTerminal(const RunOptions& options,
                                  std::chrono::milliseconds timeout = 10s);

// A fresh temporary directory (mode 0755, so that the user nobody can enter it too), removed with
// its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file (name relative to the directory) and returns its full path.
  std::string WriteFile(const std::string& name, std::string_view contents, int mode = 0644);

 private:
  std::string path_;
};

// A virtual serial line: a pseudo-terminal pair whose slave the program opens as its port
// (point OSPUSH7_COM1 or OSPUSH7_COM2 at SlavePath()); the test holds the master side.
class VirtualSerialLine {
 public:
  VirtualSerialLine();
  ~VirtualSerialLine();
  VirtualSerialLine(const VirtualSerialLine&) = delete;
  VirtualSerialLine& operator=(const VirtualSerialLine&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  // Bytes from the test to the program, as sent by the far end of the line.
  void Send(std::string_view bytes);
  // Waits until at least count bytes have arrived from the program in all, and reads no more
  // than one read beyond them; false on timeout.
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout = 5s);
  // Everything received from the program so far.
  const std::string& Received();
  // The slave's line settings as the program left them (read through the master).
  termios SlaveSettings() const;
  // Whether the program has the slave open now (the master shows no hang-up). Before the
  // program's open and after its close, false.
  bool SlaveOpen() const;
  // The device goes away: the master is closed, the program's next write fails.
  void Close();

 private:
  // Reads what the program wrote until nothing more is there or enough bytes are in.
  void Pump(std::size_t enough = std::numeric_limits<std::size_t>::max());
  int master_ = -1;
  std::string slave_path_;
  std::string received_;
};

// A screen row without the blanks at its end.
std::string Trimmed(std::string row);

// The count shown on the progress line ("    Loaded  N  of ..."), if the row is one and its
// count is drawn.
std::optional<std::uint64_t> ShownCount(const std::string& row);

// Enter at steps (2) and (3): the short path into the transfer.
void AnswerShortPath(ProgramRun& run);

// WaitForExit while the line is read, so the program never waits for room on it.
std::optional<int> WaitForExitReadingTheLine(ProgramRun& run, VirtualSerialLine& line,
                                             std::chrono::milliseconds timeout = 10s);

// Whether the process sleeps in ppoll waiting for room to write to the file at path (first in its
// set, POLLOUT): on a line whose far end has stopped reading, the stall.
bool WaitsForRoomOn(pid_t pid, const std::string& path);

}  // namespace ospush7::e2e
