// The terminal's screen lost and found again: stopped from outside and continued (the shell had
// the terminal meanwhile), the window resized, and a terminal that claims an absurd size.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/screen_texts.h"

namespace ospush7::e2e {
namespace {

using namespace screen_texts;  // NOLINT(google-build-using-namespace)

// n bytes counting up, without 0x1A.
std::string Counting(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<char>(i % 251);
    bytes[i] = value == 0x1A ? '\x1B' : value;
  }
  return bytes;
}

// The process state letter from /proc (R, S, T for stopped, ...).
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
}

// Resident memory of the process in KiB, from /proc/<pid>/status.
long ResidentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The screen's rows without their trailing blanks.
std::vector<std::string> TrimmedRows(ProgramRun& run) {
  std::vector<std::string> rows = run.Rows();
  for (auto& row : rows) row = Trimmed(row);
  return rows;
}

// The rows the dialogue and the transfer show, each cut to `columns`, as many as `rows`.
std::vector<std::string> Clipped(std::vector<std::string> wanted, int columns, int rows) {
  wanted.resize(static_cast<std::size_t>(rows));
  for (auto& row : wanted) row = Trimmed(row.substr(0, static_cast<std::size_t>(columns)));
  return wanted;
}

TEST(ScreenE2e, StoppedAndContinuedAtAQuestionSetsTheKeyModeAndDrawsAgain) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  ASSERT_TRUE(run.WaitForText(kStep2));
  ASSERT_TRUE(run.WaitUntil([&] { return run.CursorVisible(); }));

  run.Signal(SIGSTOP);
  ASSERT_TRUE(run.WaitUntil([&] { return ProcessState(run.Pid()) == 'T'; }));
  // The shell has the terminal: its own settings (canonical, echo) and its lines on the screen.
  run.SetTerminalSettings(run.TerminalSettingsBefore());
  run.WriteToTerminal("\x1b[H\x1b[2J[1]+  Stopped                 ospush7 2 OS.IMG\r\n$ fg\r\n");
  run.Signal(SIGCONT);

  const std::vector<std::string> dialogue = {"", kStep1, kStep1PowerCycle, "", Answered(kStep2)};
  ASSERT_TRUE(run.WaitUntil([&] { return TrimmedRows(run) == Clipped(dialogue, 80, 25); }))
      << "the screen was not drawn again";
  EXPECT_EQ(run.TerminalSettingsNow().c_lflag & (ICANON | ECHO), 0U);
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_EQ(run.CursorRow(), 5);
  // Enter arrives as CR again, so it answers the question.
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText(kStep3)) << run.Row(5);
  run.Type("\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(line.Received(), "abc");
  EXPECT_EQ(run.TerminalSettingsChange(), "");
  EXPECT_TRUE(run.AutoWrapOn());
}

TEST(ScreenE2e, ResizedDuringTheTransferDrawsTheWholeGridAgainClippedToTheWindow) {
  TempDir dir;
  dir.WriteFile("OS.IMG", Counting(4 << 20));
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText(kProgressHead));
  const std::vector<std::string> screen = {"",
                                           kStep1,
                                           kStep1PowerCycle,
                                           "",
                                           Answered(kStep2),
                                           "",
                                           Answered(kStep3),
                                           "",
                                           "(5) Opening OS.IMG.",
                                           "",
                                           kStep6,
                                           "",
                                           "progress"};
  // The screen as expected, with the progress row (13) taken as it is shown. The far end reads
  // the line meanwhile, so the count moves on.
  const auto matches = [&](int columns, int rows) {
    line.Received();
    std::vector<std::string> shown = TrimmedRows(run);
    std::vector<std::string> wanted = Clipped(screen, columns, rows);
    if (shown.size() < 13 || !shown[12].starts_with(kProgressHead)) return false;
    wanted[12] = shown[12];
    return shown == wanted;
  };

  struct Case {
    const char* name;
    int columns;
    int rows;
  };
  for (const Case& c : {Case{"smaller", 60, 20}, Case{"larger", 100, 30}, Case{"narrow", 30, 25}}) {
    SCOPED_TRACE(c.name);
    // Another program scribbles on the window, then it takes its new size.
    run.WriteToTerminal("\x1b[1;1Hstale\x1b[8;20Hstale\x1b[19;1Hstale");
    run.Resize(c.columns, c.rows);
    EXPECT_TRUE(run.WaitUntil([&] { return matches(c.columns, c.rows); }, 3s))
        << ::testing::PrintToString(TrimmedRows(run));
  }
  EXPECT_LT(line.Received().size(), 4U << 20) << "the transfer ended before the resizes";
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 130);
  EXPECT_EQ(run.TerminalSettingsChange(), "");
  EXPECT_TRUE(run.CursorVisible());
}

// The far end stops reading and the program waits for room on the line: a resize, and a stop and
// continue with the shell's settings put back meanwhile, are still met at once, not once the line
// moves on.
TEST(ScreenE2e, ResizedOrContinuedWhileTheLineStallsDrawsAgainWithoutTheLine) {
  TempDir dir;
  dir.WriteFile("OS.IMG", Counting(1 << 20));
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  AnswerShortPath(run);
  ASSERT_TRUE(run.WaitForText(kProgressHead));
  // The line is not read from here on.
  ASSERT_TRUE(run.WaitUntil([&] { return WaitsForRoomOn(run.Pid(), line.SlavePath()); }, 10s));
  run.WaitForQuiet();
  const std::vector<std::string> stalled = TrimmedRows(run);
  ASSERT_TRUE(ShownCount(stalled.at(12))) << stalled.at(12);
  const auto drawn_again = [&] { return TrimmedRows(run) == Clipped(stalled, 60, 20); };

  run.WriteToTerminal("\x1b[1;1Hstale\x1b[8;20Hstale\x1b[19;1Hstale");
  run.Resize(60, 20);
  EXPECT_TRUE(run.WaitUntil(drawn_again)) << ::testing::PrintToString(TrimmedRows(run));

  run.Signal(SIGSTOP);
  ASSERT_TRUE(run.WaitUntil([&] { return ProcessState(run.Pid()) == 'T'; }));
  run.SetTerminalSettings(run.TerminalSettingsBefore());
  run.WriteToTerminal("\x1b[H\x1b[2J[1]+  Stopped                 ospush7 2 OS.IMG\r\n$ fg\r\n");
  run.Signal(SIGCONT);
  EXPECT_TRUE(run.WaitUntil(drawn_again)) << ::testing::PrintToString(TrimmedRows(run));
  EXPECT_TRUE(
      run.WaitUntil([&] { return (run.TerminalSettingsNow().c_lflag & (ICANON | ECHO)) == 0; }));
  EXPECT_TRUE(WaitsForRoomOn(run.Pid(), line.SlavePath())) << "the line moved on";

  run.Type("\x1c");
  EXPECT_EQ(WaitForExitReadingTheLine(run, line), 130);
  EXPECT_EQ(run.TerminalSettingsChange(), "");
}

TEST(ScreenE2e, ATerminalClaiming65535By65535IsTakenAs1000By1000) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  RunOptions options = OnCom2(line, dir);
  options.reported_columns = 65535;
  options.reported_rows = 65535;
#if !defined(__SANITIZE_ADDRESS__)
  // A guard for the machine: a grid of the claimed size would take about 19 GB.
  options.limits = {{RLIMIT_AS, rlim_t{2} << 30}};
#endif
  ProgramRun run(options);
  // The emulator is 80 x 25; the program draws its 1000 x 1000 grid into it.
  ASSERT_TRUE(run.WaitForText(kStep2, 20s));
  ASSERT_TRUE(run.WaitUntil([&] { return run.CursorVisible(); }, 20s));
  const long resident = ResidentKib(run.Pid());
  std::printf("[ figure   ] resident size at step (2) on a 65535 x 65535 terminal: %ld KiB\n",
              resident);
  EXPECT_GT(resident, 0);
  EXPECT_LT(resident, 256 * 1024);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(10s), 130);
  EXPECT_EQ(run.TerminalSettingsChange(), "");
}

}  // namespace
}  // namespace ospush7::e2e
