// The diagnostic log (OSPUSH7_LOG): what a run leaves in it, and that the screen is the same with
// it, without it, and with a log that cannot be written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace ospush7::e2e {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The events of a log without their time stamps and process ids.
std::vector<std::string> Events(const std::string& path) {
  std::vector<std::string> events;
  std::istringstream lines(ReadAll(path));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t pid_end = line.find("] ");
    events.push_back(pid_end == std::string::npos ? line : line.substr(pid_end + 2));
  }
  return events;
}

TEST(LogE2e, AGoodRunRecordsStartRequestTransferAndEnd) {
  TempDir dir;
  dir.WriteFile("OS.IMG",
                "abc\x1A"
                "def");
  const std::string log = dir.Path() + "/ospush7.log";
  VirtualSerialLine line;
  ProgramRun run({.args = {"2", "OS.IMG"},
                  .env = {{"OSPUSH7_COM2", line.SlavePath()}, {"OSPUSH7_LOG", log}},
                  .cwd = dir.Path()});
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Type("N\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(4)"));
  run.Type("Y\r");
  ASSERT_EQ(run.WaitForExit(), 0);

  const std::vector<std::string> events = Events(log);
  ASSERT_EQ(events.size(), 5u) << ReadAll(log);
  EXPECT_EQ(events[0], "start argv=[" OSPUSH7_BINARY ", 2, OS.IMG] COM1=/nonexistent/com1 COM2=" +
                           line.SlavePath());
  EXPECT_EQ(events[1], "port open COM2:9600,O,8,1,RS,CS,DS as channel 1");
  EXPECT_EQ(events[2], "update-mode request sent: 01 7C 00 00 00 00 50 00 0D");
  EXPECT_TRUE(events[3].starts_with("image bytes sent 3 in ")) << events[3];
  EXPECT_TRUE(events[3].ends_with(" bytes/s); port closed")) << events[3];
  EXPECT_EQ(events[4], "end finished, exit status 0");
  // Every line carries a UTC time stamp and the process id.
  EXPECT_EQ(ReadAll(log).find("Z ospush7[" + std::to_string(run.Pid()) + "] start"), 23u);
}

TEST(LogE2e, AFailedOpenRecordsTheCodeAndTheReasonBehindIt) {
  {
    SCOPED_TRACE("ENOENT");
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    const std::string log = dir.Path() + "/ospush7.log";
    ProgramRun run({.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_LOG", log}}, .cwd = dir.Path()});
    ASSERT_EQ(run.WaitForExit(), 1);
    const std::vector<std::string> events = Events(log);
    ASSERT_EQ(events.size(), 3u) << ReadAll(log);
    EXPECT_EQ(events[1],
              "failure 68 at 320: open /nonexistent/com1: No such file or directory (ENOENT)");
    EXPECT_EQ(events[2], "end failed, exit status 1");
  }
  {
    SCOPED_TRACE("EACCES");
    if (const auto why = ProgramRun::WhyCannotRunAsNobody()) GTEST_SKIP() << *why;
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    // A device only its owner may open; the log is one that nobody may append to.
    const std::string device = dir.WriteFile("port", "", 0600);
    const std::string log = dir.WriteFile("ospush7.log", "", 0666);
    ProgramRun run({.args = {"1", "OS.IMG"},
                    .env = {{"OSPUSH7_COM1", device}, {"OSPUSH7_LOG", log}},
                    .cwd = dir.Path(),
                    .as_nobody = true});
    ASSERT_EQ(run.WaitForExit(), 1);
    const std::vector<std::string> events = Events(log);
    ASSERT_EQ(events.size(), 3u) << ReadAll(log);
    EXPECT_EQ(events[1], "failure 68 at 320: open " + device + ": Permission denied (EACCES)");
  }
}

TEST(LogE2e, ABreakRecordsTheWayTheRunEnded) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  const std::string log = dir.Path() + "/ospush7.log";
  VirtualSerialLine line;
  ProgramRun run({.args = {"1", "OS.IMG"},
                  .env = {{"OSPUSH7_COM1", line.SlavePath()}, {"OSPUSH7_LOG", log}},
                  .cwd = dir.Path()});
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Signal(SIGTERM);
  ASSERT_EQ(run.WaitForExit(), 130);
  const std::vector<std::string> events = Events(log);
  ASSERT_EQ(events.size(), 5u) << ReadAll(log);
  EXPECT_EQ(events[2], "stopped by SIGTERM (nothing more was sent)");
  EXPECT_EQ(events[3], "image bytes sent 0 in 0.000 s (0 bytes/s); port closed");
  EXPECT_EQ(events[4], "end break, exit status 130");
}

TEST(LogE2e, CannotFindRecordsThePathsThatWereLookedFor) {
  TempDir dir;
  const std::string log = dir.Path() + "/ospush7.log";
  ProgramRun run({.args = {"1", "NOPE.IMG"}, .env = {{"OSPUSH7_LOG", log}}, .cwd = dir.Path()});
  ASSERT_EQ(run.WaitForExit(), 1);
  const std::vector<std::string> events = Events(log);
  ASSERT_EQ(events.size(), 3u) << ReadAll(log);
  EXPECT_EQ(events[1], "cannot find NOPE.IMG (looked for " + dir.Path() + "/NOPE.IMG)");
  EXPECT_EQ(events[2], "end failed, exit status 1");
}

TEST(LogE2e, TheScreenIsTheSameWithALogThatCannotBeWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> log;
  };
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  std::vector<std::string> without;
  {
    ProgramRun run({.args = {"1", "OS.IMG"}, .cwd = dir.Path()});
    ASSERT_EQ(run.WaitForExit(), 1);
    without = run.Rows();
  }
  const std::vector<Case> cases = {
      {"a directory that does not exist", dir.Path() + "/missing/ospush7.log"},
      {"a directory", dir.Path()},
      {"the terminal itself", std::string("/dev/tty")},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run({.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_LOG", *c.log}}, .cwd = dir.Path()});
    ASSERT_EQ(run.WaitForExit(), 1);
    EXPECT_EQ(run.Rows(), without);
    EXPECT_EQ(run.TerminalSettingsChange(), "");
  }
  struct stat status {};
  EXPECT_NE(stat((dir.Path() + "/missing").c_str(), &status), 0);
}

}  // namespace
}  // namespace ospush7::e2e
