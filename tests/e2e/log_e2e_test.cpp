// The diagnostic log (OSPUSH7_LOG): what a run leaves in it, and that the screen is the same with
// it, without it, and with a log that cannot be written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace ospush7::e2e {
namespace {

// Starts the built program through ProgramRun in a temporary directory, with environment variables
// naming the log and the serial line, and drives it to its end with typed answers or a signal. The
// log is read back only after WaitForExit, when the program can add nothing more. Events strips
// the varying prefix from the log lines, so the tests compare whole events and their number. The
// last test turns this round: it plants paths that must not become a log and checks that the files
// behind them, the download and standard error come out as expected.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened reads as an empty string, just like an empty file. A log that was
// never made therefore gives no events and fails the size checks instead of stopping the test
// here.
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
    // Only the first "] " ends the prefix. "... ospush7[12] start argv=[a, b] COM1=x" becomes
    // "start argv=[a, b] COM1=x", with the later bracket left alone. A line without that mark is
    // kept whole, so it shows up in a failed comparison.
    const std::size_t pid_end = line.find("] ");
    events.push_back(pid_end == std::string::npos ? line : line.substr(pid_end + 2));
  }
  return events;
}

TEST(LogE2e, AGoodRunRecordsStartRequestTransferAndEnd) {
  TempDir dir;
  // The literal is split because d, e and f are hexadecimal digits: written in one piece, \x1A
  // would take them in as part of the escape. The image ends at 0x1A, so of these seven bytes the
  // log must count 3.
  dir.WriteFile("OS.IMG",
                "abc\x1A"
                "def");
  const std::string log = dir.Path() + "/ospush7.log";
  VirtualSerialLine line;
  ProgramRun run({.args = {"2", "OS.IMG"},
                  .env = {{"OSPUSH7_COM2", line.SlavePath()}, {"OSPUSH7_LOG", log}},
                  .cwd = dir.Path()});
  ASSERT_TRUE(run.WaitForText("(2)"));
  // N at question (2) leads by way of question (4) to the update-mode request that events[2]
  // expects. A bare Enter at (2), as used further down, sends the image alone.
  run.Type("N\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(4)"));
  run.Type("Y\r");
  ASSERT_EQ(run.WaitForExit(), 0);

  const std::vector<std::string> events = Events(log);
  // An ASSERT, because the checks below index the vector and would read past its end if events
  // were missing.
  ASSERT_EQ(events.size(), 5u) << ReadAll(log);
  // The run sets only COM2, yet the start event names both ports; COM1 shows the path a run has
  // when the test gives none.
  EXPECT_EQ(events[0], "start argv=[" OSPUSH7_BINARY ", 2, OS.IMG] COM1=/nonexistent/com1 COM2=" +
                           line.SlavePath());
  EXPECT_EQ(events[1], "port open COM2:9600,O,8,1,RS,CS,DS as channel 1");
  EXPECT_EQ(events[2], "update-mode request sent: 01 7C 00 00 00 00 50 00 0D");
  // Elapsed time and rate differ from run to run, so only the fixed text on both sides of them is
  // compared.
  EXPECT_TRUE(events[3].starts_with("image bytes sent 3 in ")) << events[3];
  EXPECT_TRUE(events[3].ends_with(" bytes/s); port closed")) << events[3];
  // Exactly 23 characters must come before the Z: the length of an ISO date and time with
  // milliseconds, 10 + 1 + 12.
  EXPECT_EQ(events[4], "end finished, exit status 0");
  // Every line carries a UTC time stamp and the process id.
  EXPECT_EQ(ReadAll(log).find("Z ospush7[" + std::to_string(run.Pid()) + "] start"), 23u);
  // It holds the command line and device paths: a new log is its owner's alone.
  struct stat status {};
  ASSERT_EQ(stat(log.c_str(), &status), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
  // may be set either.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(run.StderrText(), "");
}

TEST(LogE2e, AFailedOpenRecordsTheCodeAndTheReasonBehindIt) {
  {
    SCOPED_TRACE("ENOENT");
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    const std::string log = dir.Path() + "/ospush7.log";
    ProgramRun run({.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_LOG", log}}, .cwd = dir.Path()});
    // No key is typed: the port is opened before the first question, so the run ends by itself and
    // the log holds no "port open" event.
    ASSERT_EQ(run.WaitForExit(), 1);
    const std::vector<std::string> events = Events(log);
    ASSERT_EQ(events.size(), 3u) << ReadAll(log);
    EXPECT_EQ(events[1],
              "failure 68 at 320: open /nonexistent/com1: No such file or directory (ENOENT)");
    EXPECT_EQ(events[2], "end failed, exit status 1");
  }
  {
    SCOPED_TRACE("EACCES");
    // The skip leaves the whole test, so this block stands second and the ENOENT half has already
    // run on machines where it applies.
    if (const auto why = ProgramRun::WhyCannotRunAsNobody()) GTEST_SKIP() << *why;
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    // A device only its owner may open; the log is nobody's own.
    const std::string device = dir.WriteFile("port", "", 0600);
    const std::string log = dir.WriteFile("ospush7.log", "", 0600);
    // The program refuses a log that belongs to another user, so the file is made empty beforehand
    // and handed to the user the run will have.
    ASSERT_EQ(chown(log.c_str(), kNobody, kNobody), 0);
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
  // A Break ends with 130 for SIGTERM too, not with the 128 + 15 = 143 a shell would report for a
  // process killed by that signal.
  ASSERT_EQ(run.WaitForExit(), 130);
  const std::vector<std::string> events = Events(log);
  ASSERT_EQ(events.size(), 5u) << ReadAll(log);
  EXPECT_EQ(events[2], "stopped by SIGTERM (nothing more was sent)");
  // The transfer summary is written even though no byte went; with no time elapsed the rate must
  // read 0.
  EXPECT_EQ(events[3], "image bytes sent 0 in 0.000 s (0 bytes/s); port closed");
  EXPECT_EQ(events[4], "end break, exit status 130");
}

TEST(LogE2e, CannotFindRecordsThePathsThatWereLookedFor) {
  TempDir dir;
  const std::string log = dir.Path() + "/ospush7.log";
  // The port of this run does not exist either, yet the log names only the image: the image is
  // looked up before the port is opened. The relative name is resolved against the working
  // directory.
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
    // The run without OSPUSH7_LOG gives the rows that the others must match. It also ends at the
    // missing port, so the screens differ only if the log path changes something.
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
  // The program must not create missing directories on the way to its log.
  struct stat status {};
  EXPECT_NE(stat((dir.Path() + "/missing").c_str(), &status), 0);
}

// n bytes counting up, without 0x1A.
std::string Counting(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<char>(i % 256);
    // 0x1A would end the image early, so it is replaced by 0x1B: at index 26 and again at 282 the
    // value 27 stands twice in a row. The length stays exactly n.
    bytes += value == 0x1A ? '\x1B' : value;
  }
  return bytes;
}

// A symbolic link made by the user nobody, as another user of the machine would plant one.
bool SymlinkAsNobody(const std::string& target, const std::string& link) {
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    // The child leaves through _exit so that it neither runs the test program's exit handlers nor
    // flushes its copied output buffers a second time.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  struct stat made {};
  // lstat looks at the link itself; stat would follow it and fail on a dangling one. The owner is
  // checked because the cases depend on the link being nobody's.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && lstat(link.c_str(), &made) == 0 &&
         made.st_uid == kNobody;
}

bool Exists(const std::string& path) {
  struct stat status {};
  // With lstat a dangling link counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

// A log path that is not the operator's own log, run as root: the log is not written, the file
// behind the path is left exactly as it was (or not made), the download is the same byte for
// byte, and one line on standard error says why.
TEST(LogE2e, ALogThatIsNotTheOperatorsOwnFileIsNeverWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
  struct Setup {
    TempDir& dir;
    const VirtualSerialLine& line;
  };
  struct Planted {
    std::string log;                      // OSPUSH7_LOG
    std::string target;                   // the file the path leads to
    std::optional<std::string> contents;  // its contents before; none: it does not exist
  };
  struct Case {
    const char* name;
    std::function<Planted(Setup&)> plant;
    const char* reason;
  };
  // A file only root may read or write, such as /root/secret.
  const auto secret = [](TempDir& dir) { return dir.WriteFile("secret", "root only\n", 0600); };
  // A link by nobody in a directory with the mode given, to a root-only file or to nothing.
  const auto planted_link = [&](mode_t mode, bool dangling) {
    // The inner function copies what it uses, because mode and dangling are gone once planted_link
    // has returned, long before the loop calls it.
    return [=](Setup& s) {
      const std::string place = s.dir.Path() + "/logs";
      // EXPECT is used because ASSERT returns without a value, which a function returning Planted
      // cannot do.
      EXPECT_EQ(mkdir(place.c_str(), 0700), 0);
      // mkdir applies the umask, so 0777 could become 0755 and shut nobody out; chmod sets the
      // mode exactly.
      EXPECT_EQ(chmod(place.c_str(), mode), 0);
      const std::string target = dangling ? s.dir.Path() + "/made" : secret(s.dir);
      const std::string log = place + "/ospush7.log";
      EXPECT_TRUE(SymlinkAsNobody(target, log));
      return Planted{log, target,
                     dangling ? std::nullopt : std::optional<std::string>("root only\n")};
    };
  };
  // Both directory modes are tried because Linux may itself refuse to follow such a link in a
  // sticky directory that all may write to, but not in a plain 0777 one. The reason reported must
  // be the same.
  const std::vector<Case> cases = {
      {"a link by nobody in a sticky directory to a root-only file", planted_link(01777, false),
       "it is a symbolic link"},
      {"a dangling link by nobody in a sticky directory", planted_link(01777, true),
       "it is a symbolic link"},
      {"a link by nobody in a 0777 directory to a root-only file", planted_link(0777, false),
       "it is a symbolic link"},
      {"a dangling link by nobody in a 0777 directory", planted_link(0777, true),
       "it is a symbolic link"},
      {"another user's file",
       [](Setup& s) {
         const std::string log = s.dir.WriteFile("theirs.log", "their lines\n", 0666);
         EXPECT_EQ(chown(log.c_str(), kNobody, kNobody), 0);
         return Planted{log, log, "their lines\n"};
       },
       "it belongs to another user"},
      {"a hard link to a root-only file",
       [&](Setup& s) {
         const std::string target = secret(s.dir);
         const std::string log = s.dir.Path() + "/ospush7.log";
         // The second name is a regular file owned by root, like an ordinary log; only its link
         // count of 2 tells it apart.
         EXPECT_EQ(link(target.c_str(), log.c_str()), 0);
         return Planted{log, target, "root only\n"};
       },
       "it has another hard link"},
      {"the image",
       [](Setup& s) {
         const std::string image = s.dir.Path() + "/OS.IMG";
         return Planted{image, image, ReadAll(image)};
       },
       "it is the image"},
      {"the image under another name (a hard link)",
       [](Setup& s) {
         const std::string image = s.dir.Path() + "/OS.IMG";
         const std::string log = s.dir.Path() + "/ospush7.log";
         // The image now has two links as well, but the expected reason names the image, so that
         // check has to come before the one for hard links.
         EXPECT_EQ(link(image.c_str(), log.c_str()), 0);
         return Planted{log, image, ReadAll(image)};
       },
       "it is the image"},
      {"the port",
       [](Setup& s) {
         // A terminal device is no regular file either; the more telling reason must win.
         return Planted{s.line.SlavePath(), s.line.SlavePath(), std::nullopt};
       },
       "it is the serial device of COM2"},
      {"a FIFO",
       [](Setup& s) {
         const std::string fifo = s.dir.Path() + "/fifo";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return Planted{fifo, fifo, std::nullopt};
       },
       "it is not a regular file"},
      {"a directory",
       [](Setup& s) {
         return Planted{s.dir.Path(), s.dir.Path(), std::nullopt};
       },
       "it is a directory"},
      {"/dev/full",
       [](Setup&) {
         return Planted{"/dev/full", "/dev/full", std::nullopt};
       },
       "it is not a regular file"},
  };
  const std::string image = Counting(3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("OS.IMG", image);
    VirtualSerialLine line;
    Setup setup{dir, line};
    // The image and the line must exist before plant runs, since some cases link to the image,
    // read it or name the line.
    const Planted planted = c.plant(setup);
    ProgramRun run({.args = {"2", "OS.IMG"},
                    .env = {{"OSPUSH7_COM2", line.SlavePath()}, {"OSPUSH7_LOG", planted.log}},
                    .cwd = dir.Path()});
    ASSERT_TRUE(run.WaitForText("(2)"));
    run.Type("\r");
    ASSERT_TRUE(run.WaitForText("(3)"));
    run.Type("\r");
    EXPECT_TRUE(line.WaitForBytes(image.size()));
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(line.Received(), image);
    EXPECT_EQ(ReadAll(dir.Path() + "/OS.IMG"), image);
    // Contents are compared only where plant recorded them. The port, the FIFO, the directory and
    // /dev/full have none: reading a FIFO without a writer would block, and /dev/full never comes
    // to an end.
    if (planted.contents) {
      EXPECT_EQ(ReadAll(planted.target), *planted.contents);
    } else if (planted.target.starts_with(dir.Path() + "/made")) {
      EXPECT_FALSE(Exists(planted.target)) << "the dangling link was followed";
    }
    EXPECT_EQ(run.StderrText(), "ospush7: log " + planted.log + " not written: " + c.reason + "\n");
  }
}

}  // namespace
}  // namespace ospush7::e2e
