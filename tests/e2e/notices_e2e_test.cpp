// The line on standard error after every failing end and every Break, and the terminal given
// back with its cursor on a fresh row, on the real binary. Standard error is read from a pipe of
// its own, except where the test shows how the line lands on the terminal.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/screen_texts.h"

namespace ospush7::e2e {
namespace {

using namespace screen_texts;

// Brings the built program to failing, interrupted and good ends and compares what it leaves on
// standard error with the exact text expected. Most ends are rows of a table of Case, whose
// functions choose the port, drive the run and build the line; ends that need a lock, another
// user, a large image or a small terminal have tests of their own. Keys and signals go out only
// after the text they respond to is on the screen. The temporary directory and the serial line are
// declared before the run, so they outlive it.
std::string OwnName() {
  std::string name;
  // The kernel's name for this process, which is at most 15 characters long, so it can be shorter
  // than the file name of the test. Reading with >> drops the newline at its end.
  std::ifstream("/proc/self/comm") >> name;
  return name;
}

// A run and how it is driven to its end; the line it must leave on standard error.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Sets up the run's surroundings (files, the port) in dir; returns OSPUSH7_COM1.
  std::function<std::string(TempDir& dir)> port;
  // Empty for runs that end without any key; the loop checks this before calling it.
  std::function<void(ProgramRun& run)> drive;
  int exit_status;
  // Called after the run with the port path actually used, because temporary and virtual paths are
  // not known when the table is built.
  std::function<std::string(const TempDir& dir, const std::string& port)> line;
};

void Type(ProgramRun& run, std::initializer_list<std::pair<const char*, const char*>> answers) {
  for (const auto& [question, keys] : answers) {
    // Waiting for the question keeps keys from arriving before the program asks. A failed ASSERT
    // leaves only this function, so the caller goes on and its own checks on the exit fail as
    // well.
    ASSERT_TRUE(run.WaitForText(question)) << question;
    run.Type(keys);
  }
}

TEST(NoticesE2e, EveryFailingEndAndEveryBreakLeavesOneLineOnStandardError) {
  const auto missing = [](TempDir&) { return std::string("/nonexistent/com1"); };
  const auto line = [](TempDir&) { return std::string(); };  // a virtual line, made per run
  const std::vector<Case> cases = {
      {"port missing",
       {"1", "OS.IMG"},
       missing,
       nullptr,
       1,
       [](const TempDir&, const std::string&) {
         return "ospush7: COM1 is /nonexistent/com1: No such file or directory\n";
       }},
      {"port is a regular file",
       {"1", "OS.IMG"},
       [](TempDir& dir) { return dir.WriteFile("port", "x"); },
       nullptr,
       1,
       [](const TempDir&, const std::string& port) {
         return "ospush7: COM1 is " + port + ": not a serial device\n";
       }},
      {"port is a directory",
       {"1", "OS.IMG"},
       [](TempDir& dir) {
         std::filesystem::create_directory(dir.Path() + "/port");
         return dir.Path() + "/port";
       },
       nullptr,
       1,
       [](const TempDir&, const std::string& port) {
         return "ospush7: COM1 is " + port + ": Is a directory\n";
       }},
      {"the program's own terminal",
       {"1", "OS.IMG"},
       [](TempDir&) { return std::string("/dev/tty"); },
       nullptr,
       1,
       [](const TempDir&, const std::string&) {
         return std::string("ospush7: COM1 is /dev/tty: the terminal ospush7 itself runs on\n");
       }},
      {"image not found",
       {"1", "NOPE.IMG"},
       missing,
       nullptr,
       1,
       [](const TempDir& dir, const std::string&) {
         // The port is missing too, but the line speaks of the image, which is looked for first.
         return "ospush7: cannot find NOPE.IMG (looked for " + dir.Path() + "/NOPE.IMG)\n";
       }},
      {"image path names a directory",
       {"1", "images"},
       [](TempDir& dir) {
         // The argument has no slash at its end, so it names a file, and a directory of that name
         // is an error. With the slash, as in the next case, it asks for any file inside.
         std::filesystem::create_directory(dir.Path() + "/images");
         return std::string("/nonexistent/com1");
       },
       nullptr,
       1,
       [](const TempDir& dir, const std::string&) {
         return "ospush7: cannot find images (looked for " + dir.Path() +
                "/images): that is a directory, not an image file\n";
       }},
      {"image path names a directory to take any file from, and it holds none",
       {"1", "empty/"},
       [](TempDir& dir) {
         std::filesystem::create_directory(dir.Path() + "/empty");
         return std::string("/nonexistent/com1");
       },
       nullptr,
       1,
       [](const TempDir& dir, const std::string&) {
         return "ospush7: cannot find empty/ (looked for " + dir.Path() +
                "/empty/): that directory holds no ordinary file\n";
       }},
      {"absolute image path not found",
       {"1", "/nonexistent/OS.IMG"},
       missing,
       nullptr,
       1,
       [](const TempDir&, const std::string&) {
         // An absolute path is where the program looked, so there is no "looked for" part to
         // repeat it.
         return std::string("ospush7: cannot find /nonexistent/OS.IMG\n");
       }},
      {"no port argument",
       {"OS.IMG"},
       missing,
       nullptr,
       1,
       [](const TempDir& dir, const std::string&) {
         // With a single argument the image name comes out as the bare extension .IMG, and the
         // usage hint is added to the line.
         return "ospush7: cannot find .IMG (looked for " + dir.Path() +
                "/.IMG); usage: ospush7 1|2 IMAGE\n";
       }},
      {"wildcard in the image path",
       {"1", "OS.IM?"},
       line,
       [](ProgramRun& run) {
         // Unlike a missing image, a wildcard is refused only after the port has been opened and
         // questions (2) and (3) have been answered.
         Type(run, {{"(2)", "\r"}, {"(3)", "\r"}});
       },
       1,
       [](const TempDir&, const std::string&) {
         return std::string(
             "ospush7: the image path OS.IM? holds a wildcard (* or ?); type the file's full "
             "name\n");
       }},
      {"failure advice",
       {"1", "OS.IMG"},
       line,
       [](ProgramRun& run) {
         // N at (2) brings up question (4), and N there ends the run with the failure advice and
         // status 1.
         Type(run, {{"(2)", "N\r"}, {"(3)", "\r"}, {"(4)", "N\r"}});
       },
       1,
       [](const TempDir&, const std::string& port) {
         return "ospush7: COM1 is " + port +
                ": the CPU did not enter update mode (failure advice shown)\n";
       }},
      {"Ctrl+\\ at a question",
       {"1", "OS.IMG"},
       line,
       [](ProgramRun& run) {
         // \x1c is the byte the keyboard sends for Ctrl+\. The line must name the key here, but
         // SIGQUIT when that signal comes from outside, as in the last case.
         Type(run, {{"(2)", "\x1c"}});
       },
       130,
       [](const TempDir&, const std::string&) {
         return std::string("ospush7: stopped by Ctrl+\\ (nothing more was sent)\n");
       }},
      {"SIGTERM at a question",
       {"1", "OS.IMG"},
       line,
       [](ProgramRun& run) {
         ASSERT_TRUE(run.WaitForText("(2)"));
         run.Signal(SIGTERM);
       },
       130,
       [](const TempDir&, const std::string&) {
         return std::string("ospush7: stopped by SIGTERM (nothing more was sent)\n");
       }},
      {"SIGQUIT from outside",
       {"1", "OS.IMG"},
       line,
       [](ProgramRun& run) {
         ASSERT_TRUE(run.WaitForText("(2)"));
         run.Signal(SIGQUIT);
       },
       130,
       [](const TempDir&, const std::string&) {
         return std::string("ospush7: stopped by SIGQUIT (nothing more was sent)\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine serial;
    std::string port = c.port(dir);
    // Cases that name no port get the virtual line made for this run; line then receives the path
    // that replaced the empty string.
    if (port.empty()) port = serial.SlavePath();
    ProgramRun run({.args = c.args, .env = {{"OSPUSH7_COM1", port}}, .cwd = dir.Path()});
    if (c.drive) c.drive(run);
    EXPECT_EQ(run.WaitForExit(), c.exit_status);
    // The whole text is compared, so a second line or a stray message fails as well.
    EXPECT_EQ(run.StderrText(), c.line(dir, port));
    EXPECT_EQ(run.TerminalSettingsChange(), "");
  }
}

TEST(NoticesE2e, APortHeldElsewhereNamesTheHolder) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  {
    SCOPED_TRACE("flock held by this test");
    VirtualSerialLine line;
    // O_CLOEXEC keeps the program started below from inheriting the descriptor and with it the
    // lock, which belongs to the open file. O_NOCTTY keeps the line from becoming the test's
    // controlling terminal.
    const int holder = open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    ProgramRun run(
        {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", line.SlavePath()}}, .cwd = dir.Path()});
    EXPECT_EQ(run.WaitForExit(), 1);
    // The lock is held by the test itself, so its own process id and name must appear.
    EXPECT_EQ(run.StderrText(), "ospush7: COM1 is " + line.SlavePath() +
                                    ": in use by another program (pid " + std::to_string(getpid()) +
                                    ", " + OwnName() + ")\n");
    close(holder);
  }
  {
    SCOPED_TRACE("a second copy of the program");
    VirtualSerialLine line;
    ProgramRun first(
        {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", line.SlavePath()}}, .cwd = dir.Path()});
    // Question (2) shows that the first copy has opened the port. Without this wait the second
    // copy might get there first.
    ASSERT_TRUE(first.WaitForText("(2)"));
    ProgramRun second(
        {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", line.SlavePath()}}, .cwd = dir.Path()});
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_EQ(second.StderrText(), "ospush7: COM1 is " + line.SlavePath() +
                                       ": in use by another program (pid " +
                                       std::to_string(first.Pid()) + ", ospush7)\n");
    first.Signal(SIGTERM);
    // The first copy must still be running after the refusal and end by its own Break.
    EXPECT_EQ(first.WaitForExit(), 130);
  }
}

// A refused port names the device's owner, group and mode; the dialout group is suggested only
// when it is the device's group and the user is not in it.
TEST(NoticesE2e, APortWithoutPermissionNamesItsOwnerGroupAndMode) {
  if (const auto why = ProgramRun::WhyCannotRunAsNobody()) GTEST_SKIP() << *why;
  // The result points to storage that a later lookup may overwrite; only the group id is copied
  // from it, into the table below.
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout on this machine";
  struct Row {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string cause;
  };
  // The two rows differ in group and mode. For group root the line only states the facts; for
  // dialout it adds the command, with "$USER" left as it is for the user's shell to fill in.
  const std::vector<Row> rows = {
      {"root's own, 0600", 0, 0600,
       "Permission denied (owner root, group root, mode 0600; you are not in group root)"},
      {"the dialout group's, 0660", dialout->gr_gid, 0660,
       "Permission denied (owner root, group dialout, mode 0660; you are not in group dialout): "
       "sudo usermod -aG dialout \"$USER\", then log in again"},
  };
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VirtualSerialLine line;
    // The virtual line stands in for a real device: its owner, group and mode are set before the
    // run, which then opens it as nobody.
    ASSERT_EQ(chown(line.SlavePath().c_str(), 0, row.group), 0);
    ASSERT_EQ(chmod(line.SlavePath().c_str(), row.mode), 0);
    ProgramRun run({.args = {"1", "OS.IMG"},
                    .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                    .cwd = dir.Path(),
                    .as_nobody = true});
    EXPECT_EQ(run.WaitForExit(), 1);
    EXPECT_EQ(run.StderrText(), "ospush7: COM1 is " + line.SlavePath() + ": " + row.cause + "\n");
  }
}

// During the transfer the line tells how far the image went: the count is what the far end of
// the line received.
TEST(NoticesE2e, AnEndDuringTheTransferTellsHowManyBytesWent) {
  TempDir dir;
  // Large enough that the transfer is still going on when the test steps in after 5000 bytes.
  const std::string image(200'000, 'x');
  dir.WriteFile("OS.IMG", image);
  for (const bool device_gone : {true, false}) {
    SCOPED_TRACE(device_gone ? "the serial device went away" : "Ctrl+\\");
    VirtualSerialLine line;
    ProgramRun run(
        {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", line.SlavePath()}}, .cwd = dir.Path()});
    Type(run, {{"(2)", "\r"}, {"(3)", "\r"}});
    ASSERT_TRUE(run.WaitForText(kProgressHead));
    ASSERT_TRUE(line.WaitForBytes(5000));
    if (device_gone) {
      line.Close();
    } else {
      run.Type("\x1c");
    }
    std::optional<int> status;
    ASSERT_TRUE(run.WaitUntil([&] {
      // Called for its effect: the far end has to keep reading, since bytes left unread could hold
      // the program up while it ends. A closed line is not read.
      if (!device_gone) line.Received();
      // The wait is kept to 1 ms so that reading the line and checking for the exit take turns.
      status = run.WaitForExit(std::chrono::milliseconds(1));
      return status.has_value();
    }));
    EXPECT_EQ(*status, device_gone ? 1 : 130);
    const std::string text = run.StderrText();
    const std::size_t at = text.find(" after ");
    ASSERT_NE(at, std::string::npos) << text;
    // " after " is 7 characters long, and stoul stops at the first character that is no digit: "
    // after 5321 of 200000 bytes" gives 5321. The text is then built again around that number and
    // compared whole.
    const std::size_t sent = std::stoul(text.substr(at + 7));
    const std::string after = " after " + std::to_string(sent) + " of 200000 bytes";
    if (device_gone) {
      EXPECT_EQ(text, "ospush7: the serial device went away" + after + "\n");
      // Bytes on their way when the line closed may never have been received, so only the 5000
      // seen earlier are certain.
      EXPECT_GE(sent, 5000u);
    } else {
      EXPECT_EQ(text, "ospush7: stopped by Ctrl+\\" + after + " (nothing more was sent)\n");
      // After a Break the count must match exactly what arrived, so bytes that were queued and
      // then thrown away must not be counted.
      EXPECT_EQ(sent, line.Received().size());
    }
  }
}

TEST(NoticesE2e, TooFewRowsForTheProgressLineSaySo) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run({.args = {"1", "OS.IMG"},
                  .rows = 13,
                  .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                  .cwd = dir.Path()});
  // Enter at (4) goes on to the transfer, where N would give the failure advice. The lack of rows
  // therefore ends the run only after all three questions.
  Type(run, {{"(2)", "N\r"}, {"(3)", "\r"}, {"(4)", "\r"}});
  EXPECT_EQ(run.WaitForExit(), 1);
  EXPECT_EQ(run.StderrText(),
            "ospush7: the terminal's 13 rows are too few for the progress line (make it at least "
            "14 rows high)\n");
}

// Nothing follows step (7); the usage screen is followed by the GNU tools' pointer to --help,
// whatever brought it up.
TEST(NoticesE2e, NothingFollowsAGoodEndAndThePointerToHelpFollowsTheUsageScreen) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  {
    SCOPED_TRACE("step (7)");
    VirtualSerialLine line;
    ProgramRun run(
        {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", line.SlavePath()}}, .cwd = dir.Path()});
    Type(run, {{"(2)", "\r"}, {"(3)", "\r"}});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.StderrText(), "");
  }
  // The first element spells out its type so that the outer braces form a list of argument
  // vectors; the last one, {}, is a run without arguments.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"3", "OS.IMG"}, {"-h"}, {"/?"}, {}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args.front());
    ProgramRun run({.args = args, .cwd = dir.Path()});
    // The usage screen has status 2, apart from the 1 of a failed run, and -h gets it too.
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_EQ(run.StderrText(), "Try 'ospush7 --help' for more information.\n");
  }
}

// With standard error on the terminal, as in a shell: the screen stays as drawn, the line comes on
// the row below the last text, and the cursor ends at the start of the row after it.
TEST(NoticesE2e, OnTheTerminalTheLineFollowsTheScreenOnARowOfItsOwn) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  {
    SCOPED_TRACE("failure report");
    ProgramRun run({.args = {"1", "OS.IMG"}, .cwd = dir.Path(), .stderr_on_terminal = true});
    EXPECT_EQ(run.WaitForExit(), 1);
    ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", "Error 68 at pgm-ctr: 320",
                       "ospush7: COM1 is /nonexistent/com1: No such file or directory"});
    // Rows and columns count from 1: five rows of screen, the line on row 6, then the cursor at
    // the start of row 7.
    EXPECT_EQ(run.CursorRow(), 7);
    EXPECT_EQ(run.CursorColumn(), 1);
  }
  {
    SCOPED_TRACE("Break at a question");
    VirtualSerialLine line;
    ProgramRun run({.args = {"1", "OS.IMG"},
                    .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                    .cwd = dir.Path(),
                    .stderr_on_terminal = true});
    Type(run, {{"(2)", "\x1c"}});
    EXPECT_EQ(run.WaitForExit(), 130);
    ExpectScreen(run, {"", kStep1, kStep1PowerCycle, "", Answered(kStep2),
                       "ospush7: stopped by Ctrl+\\ (nothing more was sent)"});
    EXPECT_EQ(run.CursorRow(), 7);
    EXPECT_EQ(run.CursorColumn(), 1);
  }
  {
    SCOPED_TRACE("failure report on the bottom row");
    // On 5 rows the error text already stands on the bottom row. The fresh row pushes out the
    // empty first row, and the newline after the message pushes out kStep1, which leaves
    // kStep1PowerCycle on top.
    ProgramRun run(
        {.args = {"1", "OS.IMG"}, .rows = 5, .cwd = dir.Path(), .stderr_on_terminal = true});
    EXPECT_EQ(run.WaitForExit(), 1);
    // Two rows scroll away: one for the fresh row, one for the line on standard error.
    ExpectScreen(run,
                 {kStep1PowerCycle, "", "Error 68 at pgm-ctr: 320",
                  "ospush7: COM1 is /nonexistent/com1: No such file or directory", ""},
                 80, 5);
    EXPECT_EQ(run.CursorRow(), 5);
    EXPECT_EQ(run.CursorColumn(), 1);
  }
  {
    SCOPED_TRACE("step (7): the cursor already starts a row");
    VirtualSerialLine line;
    ProgramRun run({.args = {"1", "OS.IMG"},
                    .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                    .cwd = dir.Path(),
                    .stderr_on_terminal = true});
    Type(run, {{"(2)", "\r"}, {"(3)", "\r"}});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Trimmed(run.Row(15)), "(7) Power Cycle Q7R.  The RUN LED should not flash");
    // The text of step (7) is on row 15 and ends with the cursor on row 16. A fresh row added
    // without need would put it on row 17.
    EXPECT_EQ(run.CursorRow(), 16);
    EXPECT_EQ(run.CursorColumn(), 1);
  }
}

}  // namespace
}  // namespace ospush7::e2e
