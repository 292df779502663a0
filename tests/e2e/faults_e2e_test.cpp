// Faults end to end: the real binary on a pseudo-terminal while its serial line, its terminal,
// its image or its port misbehave, and signals from outside at every stage. After every run whose
// terminal is still there, the terminal must be given back as it was found.
//
// Where a fault must strike at a known moment, the test stalls the program first: it stops the
// program's terminal output (tcflow TCOOFF on its pseudo-terminal, as a terminal that stops
// reading does) and waits until the program sits in its wait for the terminal. The program has
// then handed over a known number of image bytes and hands over no more until output resumes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/screen_texts.h"

namespace ospush7::e2e {
namespace {

using namespace screen_texts;  // NOLINT(google-build-using-namespace)

// Rows 1 to 7 after Enter at steps (2) and (3); the step (6) line is row 11, progress row 13.
std::vector<std::string> ShortDialogue() {
  return {"", kStep1, kStep1PowerCycle, "", Answered(kStep2), "", Answered(kStep3)};
}

std::vector<std::string> With(std::vector<std::string> rows, const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// n bytes counting up, without 0x1A.
std::string Counting(std::size_t n) {
  std::string bytes;
  bytes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<char>(i % 251);
    bytes += value == 0x1A ? '\x1B' : value;
  }
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsFifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

void ExpectTerminalGivenBack(ProgramRun& run) {
  EXPECT_EQ(run.TerminalSettingsChange(), "");
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_TRUE(run.AutoWrapOn());
}

// ---------------------------------------------------------------------------------------------
// What the program is doing, read from /proc.

std::string FdTarget(pid_t pid, int fd) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

// The file the program waits on when it sleeps in ppoll (the first descriptor of its set), or ""
// when it does something else.
std::string PolledFile(pid_t pid) {
  std::istringstream call(ReadAll("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string fds_address;
  std::string count;
  if (!(call >> number >> fds_address >> count) || number != SYS_ppoll) return "";
  const std::uint64_t address = std::stoull(fds_address, nullptr, 16);
  if (std::stoull(count, nullptr, 16) == 0) return "";
  const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return "";
  pollfd first{};
  const ssize_t got = pread(memory, &first, sizeof first, static_cast<off_t>(address));
  close(memory);
  return got == sizeof first ? FdTarget(pid, first.fd) : "";
}

// The program opens its terminal as /dev/tty.
bool WaitsForTheTerminal(pid_t pid) {
  return PolledFile(pid) == "/dev/tty";
}

// Alive and not yet a zombie.
bool Alive(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z' &&
         stat[name_end + 2] != 'X';
}

// The program's terminal stops taking output, as a stalled terminal window does (its pseudo-
// terminal is stopped with tcflow), until Resume() or the end of the object.
class StalledTerminal {
 public:
  explicit StalledTerminal(ProgramRun& run)
      : fd_(open(("/proc/" + std::to_string(run.Pid()) + "/fd/0").c_str(),
                 O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0 || tcflow(fd_, TCOOFF) != 0) ADD_FAILURE() << "cannot stop the terminal";
  }
  ~StalledTerminal() {
    Resume();
    if (fd_ >= 0) close(fd_);
  }
  StalledTerminal(const StalledTerminal&) = delete;
  StalledTerminal& operator=(const StalledTerminal&) = delete;

  void Resume() {
    if (fd_ >= 0) tcflow(fd_, TCOON);
  }

 private:
  int fd_;
};

// Stalls the terminal once the transfer runs and waits until the program waits for it, the line
// drained meanwhile; then the line holds every byte the program has handed over.
bool StallDuringTheTransfer(ProgramRun& run, VirtualSerialLine& line,
                            std::optional<StalledTerminal>& stall) {
  if (!run.WaitForText(kProgressHead)) return false;
  stall.emplace(run);
  return run.WaitUntil([&] {
    line.Received();
    return WaitsForTheTerminal(run.Pid());
  });
}

template <typename Duration>
long Milliseconds(Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// ---------------------------------------------------------------------------------------------
// The serial device

TEST(FaultsE2e, SerialDeviceGoneMidTransferIsReportedAt57) {
  TempDir dir;
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  for (const bool waiting_for_room : {true, false}) {
    SCOPED_TRACE(waiting_for_room ? "while the program waits for room on the line"
                                  : "while bytes flow");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    AnswerShortPath(run);
    ASSERT_TRUE(run.WaitForText(kProgressHead));
    if (waiting_for_room) {
      // Nobody reads the line: the kernel's queue fills and the program waits for room.
      ASSERT_TRUE(run.WaitUntil([&] { return PolledFile(run.Pid()) == line.SlavePath(); }));
    } else {
      ASSERT_TRUE(line.WaitForBytes(line.Received().size() + 20000));
    }
    line.Close();
    const auto closed = std::chrono::steady_clock::now();
    // At once, in a few milliseconds; the bound is ten times the second the README promises,
    // which a machine loaded beyond its processors still meets, and a hang never does.
    EXPECT_EQ(run.WaitForExit(20s), 1);
    EXPECT_LT(Milliseconds(std::chrono::steady_clock::now() - closed), 10000);
    EXPECT_TRUE(ShownCount(run.Row(13))) << run.Row(13);
    EXPECT_EQ(Trimmed(run.Row(14)), "");
    EXPECT_EQ(Trimmed(run.Row(15)), "Error 57 at pgm-ctr: 450");
    ExpectTerminalGivenBack(run);
  }
}

TEST(FaultsE2e, SerialDeviceGoneDuringTheDialogueIsReportedAtTheRequest) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  ASSERT_TRUE(run.WaitForText("(2)"));
  line.Close();
  run.Type("N\r");
  EXPECT_EQ(run.WaitForExit(3s), 1);
  ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "N"), "",
                     "Error 57 at pgm-ctr: 340"});
  ExpectTerminalGivenBack(run);
}

// The operator's own terminal, under any name, is never taken for the port: 55 before anything is
// set on it or written into it.
TEST(FaultsE2e, TheProgramsOwnTerminalIsAPortInUse) {
  const std::string image = "\x1b]0;title\x07\x1b[?1049h image bytes";
  const std::vector<std::string> ports = {"/dev/tty", "/proc/self/fd/0", std::string(kOwnTerminal)};
  for (const std::string& port : ports) {
    SCOPED_TRACE(port);
    TempDir dir;
    dir.WriteFile("OS.IMG", image);
    ProgramRun run({.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", port}}, .cwd = dir.Path()});
    ASSERT_TRUE(run.WaitUntil([&] { return run.Output().find("Error") != std::string::npos; }));
    // While the program still runs: its own settings, not a serial line's.
    const termios during = run.TerminalSettingsNow();
    EXPECT_EQ(run.WaitForExit(), 1);
    ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", "Error 55 at pgm-ctr: 320"});
    ExpectTerminalGivenBack(run);
    EXPECT_NE(cfgetospeed(&during), B9600);
    EXPECT_EQ(run.Output().find("image bytes"), std::string::npos);
  }
}

// A line that never drains: nobody reads it, or its output is stopped (tcflow TCOOFF). A break
// request while a byte waits for room ends the wait; that byte is not sent, and the program ends
// with 130 as at its next check, the port closed and the terminal given back.
TEST(FaultsE2e, ABreakEndsAWaitForRoomOnALineThatNeverDrains) {
  TempDir dir;
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  struct Request {
    const char* name;
    int signal_number;  // 0: Ctrl+\ typed
  };
  const Request requests[] = {
      {"Ctrl+\\", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const bool stopped : {false, true}) {
    for (const Request& request : requests) {
      SCOPED_TRACE(std::string(stopped ? "output stopped, " : "nobody reads, ") + request.name);
      VirtualSerialLine line;
      ProgramRun run({.args = {"1", "OS.IMG"},
                      .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                      .cwd = dir.Path()});
      AnswerShortPath(run);
      ASSERT_TRUE(run.WaitForText(kProgressHead));
      const int stopper =
          stopped ? open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
      if (stopped) {
        ASSERT_GE(stopper, 0);
        ASSERT_EQ(tcflow(stopper, TCOOFF), 0);
      }
      ASSERT_TRUE(run.WaitUntil([&] { return PolledFile(run.Pid()) == line.SlavePath(); }));
      if (request.signal_number == 0) {
        run.Type("\x1c");
      } else {
        run.Signal(request.signal_number);
      }
      const auto asked = std::chrono::steady_clock::now();
      // At once; ten times a second still tells that from a wait that never ends, also on a
      // machine loaded beyond its processors.
      EXPECT_EQ(run.WaitForExit(20s), 130);
      EXPECT_LT(Milliseconds(std::chrono::steady_clock::now() - asked), 10000);
      ExpectTerminalGivenBack(run);
      if (stopped) {
        tcflow(stopper, TCOON);
        close(stopper);
      }
      EXPECT_FALSE(line.SlaveOpen()) << "the port was left open";
      // Everything handed over arrives; the waiting byte never does.
      const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
      ASSERT_TRUE(shown) << run.Row(13);
      ASSERT_TRUE(line.WaitForBytes(*shown, 2s));
      const std::string& sent = line.Received();
      EXPECT_EQ(sent.size(), *shown);
      EXPECT_EQ(sent, image.substr(0, sent.size()));
      EXPECT_EQ(Trimmed(run.Row(15)), "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Signals and the terminal going away

TEST(FaultsE2e, BreakSignalsFromOutsideEndEveryStageWith130) {
  enum class Stage { kQuestion, kTransfer, kBeeps };
  TempDir dir;
  const std::string long_image = Counting(1 << 20);
  dir.WriteFile("LONG.IMG", long_image);
  dir.WriteFile("SHORT.IMG", "abc");
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    for (const Stage stage : {Stage::kQuestion, Stage::kTransfer, Stage::kBeeps}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " at stage " +
                   std::to_string(static_cast<int>(stage)));
      const std::string name = stage == Stage::kTransfer ? "LONG.IMG" : "SHORT.IMG";
      VirtualSerialLine line;
      ProgramRun run(OnCom2(line, dir, name));
      switch (stage) {
        case Stage::kQuestion:
          ASSERT_TRUE(run.WaitForText("(2)"));
          break;
        case Stage::kTransfer:
          AnswerShortPath(run);
          ASSERT_TRUE(run.WaitForText(kProgressHead));
          break;
        case Stage::kBeeps:
          AnswerShortPath(run);
          // The first tone has started; the spacing of the two takes 0.88 s.
          ASSERT_TRUE(run.WaitUntil([&] { return run.BellCount() >= 1; }));
          break;
      }
      run.Signal(signal_number);
      EXPECT_EQ(WaitForExitReadingTheLine(run, line, 5s), 130);
      ExpectTerminalGivenBack(run);
      const std::string& sent = line.Received();
      switch (stage) {
        case Stage::kQuestion:
          ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", Answered(kStep2)});
          EXPECT_EQ(sent, "");
          break;
        case Stage::kTransfer: {
          // The byte of the pass that saw the break went out; its line was not drawn (or only
          // its count, when the break came between two items of the line).
          const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
          ASSERT_TRUE(shown) << run.Row(13);
          EXPECT_TRUE(*shown + 1 == sent.size() || *shown == sent.size())
              << *shown << " shown, " << sent.size() << " sent";
          EXPECT_LT(sent.size(), long_image.size());
          EXPECT_EQ(sent, long_image.substr(0, sent.size()));
          EXPECT_EQ(Trimmed(run.Row(15)), "");
          EXPECT_EQ(run.BellCount(), 0);
          break;
        }
        case Stage::kBeeps:
          ExpectScreen(run, With(ShortDialogue(), {"", "(5) Opening SHORT.IMG.", "", kStep6, "",
                                                   "    Loaded  3  of  2  Bytes"}));
          EXPECT_EQ(run.BellCount(), 2);
          EXPECT_EQ(sent, "abc");
          break;
      }
    }
  }
}

TEST(FaultsE2e, KeysInOneBurstWithTheBreakKeyAreTakenBeforeTheBreak) {
  // n, Enter and Ctrl+\ arrive together at step (2): n is taken and the request sent; the break
  // ends the program at the next check, the start of step (3).
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run(
      {.args = {"2", "OS.IMG"}, .env = {{"OSPUSH7_COM2", line.SlavePath()}}, .cwd = dir.Path()});
  ASSERT_TRUE(run.WaitForText("(2)"));
  ASSERT_TRUE(run.WaitUntil([&] { return run.CursorVisible(); }));
  run.Type("n\r\x1c");
  EXPECT_EQ(WaitForExitReadingTheLine(run, line, 5s), 130);
  EXPECT_EQ(line.Received(), kRequest);
  ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "n")});
  EXPECT_EQ(run.CursorRow(), 7);
  ExpectTerminalGivenBack(run);
}

TEST(FaultsE2e, TerminalGoneEndsTheProgramAtTheNextCheck) {
  TempDir dir;
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  {
    SCOPED_TRACE("at a question");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    ASSERT_TRUE(run.WaitForText("(2)"));
    ASSERT_TRUE(line.SlaveOpen());
    run.CloseTerminal();
    EXPECT_EQ(run.WaitForExit(3s), 130);
    EXPECT_EQ(line.Received(), "");
  }
  {
    SCOPED_TRACE("during the transfer");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    AnswerShortPath(run);
    std::optional<StalledTerminal> stall;
    ASSERT_TRUE(StallDuringTheTransfer(run, line, stall));
    const std::size_t handed_over = line.Received().size();
    run.CloseTerminal();
    EXPECT_EQ(WaitForExitReadingTheLine(run, line, 3s), 130);
    // The byte of the pass may still go out, no further one.
    const std::string& sent = line.Received();
    EXPECT_TRUE(sent.size() == handed_over || sent.size() == handed_over + 1)
        << handed_over << " before the hang-up, " << sent.size() << " in all";
    EXPECT_EQ(sent, image.substr(0, sent.size()));
  }
}

TEST(FaultsE2e, StalledTerminalThenBreakClosesThePortWhileTheTerminalStillBlocks) {
  TempDir dir;
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    AnswerShortPath(run);
    std::optional<StalledTerminal> stall;
    ASSERT_TRUE(StallDuringTheTransfer(run, line, stall));
    const std::size_t handed_over = line.Received().size();
    ASSERT_TRUE(line.SlaveOpen());

    run.Signal(signal_number);
    EXPECT_TRUE(run.WaitUntil(
        [&] {
          line.Received();
          return !line.SlaveOpen();
        },
        3s))
        << "the port is still open";
    EXPECT_TRUE(Alive(run.Pid()));
    EXPECT_TRUE(WaitsForTheTerminal(run.Pid())) << "the last output waits for the terminal";
    const std::size_t sent = line.Received().size();
    EXPECT_TRUE(sent == handed_over || sent == handed_over + 1)
        << handed_over << " before the break, " << sent << " in all";

    stall->Resume();
    EXPECT_EQ(run.WaitForExit(3s), 130);
    ExpectTerminalGivenBack(run);
    const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
    ASSERT_TRUE(shown) << run.Row(13);
    EXPECT_TRUE(*shown == sent || *shown + 1 == sent) << *shown << " shown, " << sent << " sent";
  }
}

TEST(FaultsE2e, StalledTerminalAndASecondBreakGiveTheTerminalBackAllTheSame) {
  // Nobody reads the terminal from the start (a hung terminal window): the first screen of a
  // large terminal fills the kernel's buffers and the program waits for room. The first break
  // ends the run; its last output waits for room as well, and the second break gives it up:
  // what the kernel still holds is thrown away and the short restore sequence goes in its place.
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGTERM}, std::pair{SIGQUIT, SIGINT}}) {
    SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run({.args = {"2", "OS.IMG"},
                    .columns = 400,
                    .rows = 200,
                    .env = {{"OSPUSH7_COM2", line.SlavePath()}},
                    .cwd = dir.Path()});
    run.StopReading();
    // The first screen of that size waits for room.
    ASSERT_TRUE(run.WaitUntil([&] { return WaitsForTheTerminal(run.Pid()); }));
    run.Signal(first);
    // The end's output waits for room too, with the port already closed.
    ASSERT_TRUE(run.WaitUntil([&] { return !line.SlaveOpen() && WaitsForTheTerminal(run.Pid()); }));
    run.Signal(second);
    EXPECT_EQ(run.WaitForExit(3s), 130) << "the terminal still stalls";
    run.ResumeReading();
    run.WaitForQuiet();
    ExpectTerminalGivenBack(run);
  }
}

// Every signal whose default action ends the process and that is no break.
std::vector<int> TerminatingSignals() {
  return {SIGSEGV, SIGABRT,   SIGBUS,  SIGFPE,  SIGILL, SIGTRAP,   SIGSYS, SIGALRM,  SIGUSR1,
          SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,  SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMAX};
}

TEST(FaultsE2e, TerminatingSignalGivesTheTerminalBack) {
  struct Case {
    int signal_number;
    bool at_question;
  };
  std::vector<Case> cases;
  for (const int s : TerminatingSignals()) cases.push_back({s, true});
  for (const int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR1, SIGALRM}) {
    cases.push_back({s, false});
  }
  TempDir dir;
  dir.WriteFile("OS.IMG", Counting(1 << 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.at_question ? " at a question" : " during the transfer"));
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    if (c.at_question) {
      ASSERT_TRUE(run.WaitForText("(2)"));
      ASSERT_TRUE(run.WaitUntil([&] { return run.CursorVisible(); }));
    } else {
      AnswerShortPath(run);
      ASSERT_TRUE(run.WaitForText(kProgressHead));
    }
    run.Signal(c.signal_number);
    EXPECT_EQ(WaitForExitReadingTheLine(run, line, 3s), 128 + c.signal_number)
        << "the signal still ends the process";
    ExpectTerminalGivenBack(run);
    EXPECT_FALSE(line.SlaveOpen());
  }
}

TEST(FaultsE2e, SigpipeAndSigxfszChangeNothing) {
  for (const int signal_number : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run(
        {.args = {"2", "OS.IMG"}, .env = {{"OSPUSH7_COM2", line.SlavePath()}}, .cwd = dir.Path()});
    ASSERT_TRUE(run.WaitForText("(2)"));
    run.Signal(signal_number);
    AnswerShortPath(run);
    EXPECT_EQ(WaitForExitReadingTheLine(run, line, 5s), 0);
    EXPECT_EQ(line.Received(), "abc");
    EXPECT_EQ(Trimmed(run.Row(15)), kStep7);
    ExpectTerminalGivenBack(run);
  }
}

TEST(FaultsE2e, DiagnosticLogPastTheFileSizeLimitChangesNothing) {
  // `ulimit -f 0`: every write to the log fails with EFBIG (and would raise SIGXFSZ).
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run({.args = {"2", "OS.IMG"},
                  .env = {{"OSPUSH7_COM2", line.SlavePath()}, {"OSPUSH7_LOG", dir.Path() + "/log"}},
                  .cwd = dir.Path(),
                  .limits = {{RLIMIT_FSIZE, 0}}});
  AnswerShortPath(run);
  EXPECT_EQ(WaitForExitReadingTheLine(run, line, 5s), 0);
  EXPECT_EQ(line.Received(), "abc");
  EXPECT_EQ(Trimmed(run.Row(15)), kStep7);
  ExpectTerminalGivenBack(run);
  EXPECT_EQ(ReadAll(dir.Path() + "/log"), "");
}

TEST(FaultsE2e, CrashSignalClosesThePortBeforeTheProcessDies) {
  // With the terminal stalled, the crash path waits a little for the terminal before it gives
  // up on its last output; the port is closed before that wait, so it is seen closed while the
  // process still lives.
  TempDir dir;
  dir.WriteFile("OS.IMG", Counting(1 << 20));
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  AnswerShortPath(run);
  std::optional<StalledTerminal> stall;
  ASSERT_TRUE(StallDuringTheTransfer(run, line, stall));
  run.Signal(SIGABRT);
  bool closed_while_alive = false;
  EXPECT_TRUE(run.WaitUntil(
      [&] {
        if (line.SlaveOpen()) return false;
        closed_while_alive = Alive(run.Pid());
        return true;
      },
      3s));
  EXPECT_TRUE(closed_while_alive) << "the port was closed only by the death of the process";
  stall->Resume();
  EXPECT_EQ(run.WaitForExit(3s), 128 + SIGABRT);
  EXPECT_EQ(run.TerminalSettingsChange(), "");
}

// ---------------------------------------------------------------------------------------------
// The image

TEST(FaultsE2e, ImageTruncatedWhileSentEndsAtTheHeldBlockOrTheNewEnd) {
  struct Case {
    const char* name;
    // The new length, from the end of the 128-byte block the program holds.
    std::int64_t (*new_length)(std::int64_t held_block_end);
  };
  const std::vector<Case> cases = {
      {"cut to nothing", [](std::int64_t) -> std::int64_t { return 0; }},
      {"cut inside the held block", [](std::int64_t end) { return end - 1; }},
      {"cut beyond the held block", [](std::int64_t end) { return end + 300; }},
  };
  const std::string image = Counting(256 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("OS.IMG", image);
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    AnswerShortPath(run);
    std::optional<StalledTerminal> stall;
    ASSERT_TRUE(StallDuringTheTransfer(run, line, stall));
    const auto handed_over = static_cast<std::int64_t>(line.Received().size());
    const std::int64_t held_end = (handed_over + 127) / 128 * 128;
    const std::int64_t new_length = c.new_length(held_end);
    ASSERT_LT(held_end + 300, static_cast<std::int64_t>(image.size()));
    ASSERT_EQ(truncate(path.c_str(), new_length), 0);

    stall->Resume();
    EXPECT_EQ(WaitForExitReadingTheLine(run, line, 10s), 0);
    const std::string& sent = line.Received();
    const auto expected = static_cast<std::size_t>(std::max(held_end, new_length));
    EXPECT_EQ(sent.size(), expected) << handed_over << " handed over before the cut";
    EXPECT_EQ(sent, image.substr(0, sent.size()));
    EXPECT_EQ(Trimmed(run.Row(13)), "    Loaded  " + std::to_string(expected) + "  of  " +
                                        std::to_string(image.size() - 1) + "  Bytes");
    EXPECT_EQ(Trimmed(run.Row(15)), kStep7);
    ExpectTerminalGivenBack(run);
  }
}

TEST(FaultsE2e, ImageGoneOrSwappedAfterTheLookupFailsAtStep5) {
  struct Case {
    const char* name;
    const char* path;  // as typed
    int code;
    void (*swap)(const std::string& dir);
  };
  const std::vector<Case> cases = {
      {"deleted", "OS.IMG", 53,
       [](const std::string& dir) { ASSERT_EQ(unlink((dir + "/OS.IMG").c_str()), 0); }},
      {"its directory removed", "sub/OS.IMG", 76,
       [](const std::string& dir) { std::filesystem::remove_all(dir + "/sub"); }},
      {"swapped for a FIFO", "OS.IMG", 75,
       [](const std::string& dir) {
         ASSERT_EQ(unlink((dir + "/OS.IMG").c_str()), 0);
         ASSERT_EQ(mkfifo((dir + "/OS.IMG").c_str(), 0644), 0);
       }},
      {"swapped for a directory", "OS.IMG", 75,
       [](const std::string& dir) {
         ASSERT_EQ(unlink((dir + "/OS.IMG").c_str()), 0);
         ASSERT_EQ(mkdir((dir + "/OS.IMG").c_str(), 0755), 0);
       }},
      {"swapped for a link to /dev/zero", "OS.IMG", 75,
       [](const std::string& dir) {
         ASSERT_EQ(unlink((dir + "/OS.IMG").c_str()), 0);
         ASSERT_EQ(symlink("/dev/zero", (dir + "/OS.IMG").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.Path() + "/sub");
    dir.WriteFile(c.path, "abc");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir, c.path));
    // The lookup is done once step (2) asks; the swap happens while it waits.
    ASSERT_TRUE(run.WaitForText("(2)"));
    c.swap(dir.Path());
    // Bytes waiting in a FIFO are still there afterwards when nothing read them.
    int fifo = -1;
    if (IsFifo(dir.Path() + "/OS.IMG")) {
      fifo = open((dir.Path() + "/OS.IMG").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fifo, 0);
      ASSERT_EQ(write(fifo, "never read", 10), 10);
    }
    AnswerShortPath(run);
    EXPECT_EQ(run.WaitForExit(), 1);
    ExpectScreen(run,
                 With(ShortDialogue(), {"", "(5) Opening " + std::string(c.path) + ".", "",
                                        "Error " + std::to_string(c.code) + " at pgm-ctr: 410"}));
    ExpectTerminalGivenBack(run);
    EXPECT_EQ(line.Received(), "");
    if (fifo >= 0) {
      char left[16] = {};
      EXPECT_EQ(read(fifo, left, sizeof left), 10);
      EXPECT_EQ(std::string(left), "never read");
      close(fifo);
    }
  }
}

TEST(FaultsE2e, UnreadableImageFailsAtStep5With75) {
  if (auto why = ProgramRun::WhyCannotRunAsNobody()) GTEST_SKIP() << *why;
  TempDir dir;  // 0755: nobody may look into it
  dir.WriteFile("OS.IMG", "abc", 0);
  VirtualSerialLine line;
  // The port must be the unprivileged user's to open.
  ASSERT_EQ(chown(line.SlavePath().c_str(), 65534, 65534), 0);
  ProgramRun run({.args = {"2", "OS.IMG"},
                  .env = {{"OSPUSH7_COM2", line.SlavePath()}},
                  .cwd = dir.Path(),
                  .as_nobody = true});
  AnswerShortPath(run);
  EXPECT_EQ(run.WaitForExit(), 1);
  ExpectScreen(run,
               With(ShortDialogue(), {"", "(5) Opening OS.IMG.", "", "Error 75 at pgm-ctr: 410"}));
  ExpectTerminalGivenBack(run);
  EXPECT_EQ(line.Received(), "");
}

// ---------------------------------------------------------------------------------------------
// The port

TEST(FaultsE2e, PortHeldByAnotherProcessIs55BelowStep1) {
  const std::vector<std::string> screen = {"", kStep1, kStep1PowerCycle, "",
                                           "Error 55 at pgm-ctr: 320"};
  {
    SCOPED_TRACE("locked by another process");
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    const int holder = open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const termios before = line.SlaveSettings();
    ProgramRun run(OnCom2(line, dir));
    EXPECT_EQ(run.WaitForExit(), 1);
    ExpectScreen(run, screen);
    ExpectTerminalGivenBack(run);
    const termios after = line.SlaveSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line was set up all the same";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    close(holder);
  }
  {
    SCOPED_TRACE("a second copy of the program");
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun first(OnCom2(line, dir));
    ASSERT_TRUE(first.WaitForText("(2)"));
    ProgramRun second(OnCom2(line, dir));
    EXPECT_EQ(second.WaitForExit(), 1);
    ExpectScreen(second, screen);
    ExpectTerminalGivenBack(second);
    EXPECT_TRUE(line.SlaveOpen()) << "the first copy keeps its port";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 130);
  }
}

TEST(FaultsE2e, PortThatIsNoTerminalIs68) {
  struct Case {
    const char* name;
    std::string (*make)(const std::string& dir);
  };
  const std::vector<Case> cases = {
      {"a regular file",
       [](const std::string& dir) {
         const std::string path = dir + "/port";
         std::ofstream(path) << "contents";
         return path;
       }},
      {"a directory",
       [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/port");
         return dir + "/port";
       }},
      {"a FIFO",
       [](const std::string& dir) {
         mkfifo((dir + "/port").c_str(), 0644);
         return dir + "/port";
       }},
      {"/dev/null", [](const std::string&) { return std::string("/dev/null"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    const std::string port = c.make(dir.Path());
    // A reader on the FIFO, so that a write to it would not fail unseen.
    const int fifo = IsFifo(port) ? open(port.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    const bool regular_file = std::filesystem::is_regular_file(port);
    ProgramRun run({.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", port}}, .cwd = dir.Path()});
    EXPECT_EQ(run.WaitForExit(), 1);
    ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", "Error 68 at pgm-ctr: 320"});
    ExpectTerminalGivenBack(run);
    if (regular_file) {
      EXPECT_EQ(ReadAll(port), "contents");
    }
    if (fifo >= 0) {
      char byte = 0;
      EXPECT_EQ(read(fifo, &byte, 1), -1) << "something was written into the FIFO";
      close(fifo);
    }
  }
}

}  // namespace
}  // namespace ospush7::e2e
