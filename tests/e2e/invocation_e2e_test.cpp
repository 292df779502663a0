// The command line end to end: the real binary on a pseudo-terminal, whole screens compared.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace ospush7::e2e {
namespace {

constexpr int kW = 80;
constexpr int kH = 25;

const std::vector<std::string> kUsageScreen = {
    "Q7R Operating System Download Utility - Version 1.1 5/9/97",
    "",
    "OSPUSH7 [COM PORT - 1 OR 2] [OPERATING SYSTEM PATH AND FILENAME]",
};

// Step (1), then the report of the port that does not exist: the lookup let the image through.
const std::vector<std::string> kPastTheLookupScreen = {
    "",
    "(1) Connect a cable from your serial (COM) port to the Q7R CPU port.",
    "    Power Cycle the Q7R.",
    "",
    "Error 68 at pgm-ctr: 320",
};

// The current directory as getcwd() gives it.
std::string Canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

// The "Cannot Find " line for a path of plain characters: one row when both items fit, the
// path alone on the next row when it fits a row, else one text from column 13 on, wrapping and
// scrolling. The second value is the row the cursor ends on.
std::pair<std::vector<std::string>, int> CannotFindScreen(const std::string& path) {
  const std::string head = "Cannot Find ";
  if (head.size() + path.size() <= kW)
    return {{head + path}, path.size() + head.size() == kW ? 3 : 2};
  if (path.size() <= kW) return {{head, path}, path.size() == kW ? 4 : 3};
  const std::string text = head + path;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += kW) lines.push_back(text.substr(at, kW));
  lines.emplace_back();  // the row EndLine moves to
  if (text.size() % kW == 0) lines.emplace_back();
  if (lines.size() > kH) lines.erase(lines.begin(), lines.end() - kH);
  const int cursor_row = static_cast<int>(lines.size());
  return {lines, cursor_row};
}

// The end of every run: its exit status, the whole screen, and the terminal given back.
void ExpectEnd(ProgramRun& run, int exit_status, const std::vector<std::string>& screen) {
  EXPECT_EQ(run.WaitForExit(), exit_status);
  ExpectScreen(run, screen);
  EXPECT_EQ(run.TerminalSettingsChange(), "");
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_TRUE(run.AutoWrapOn());
}

TEST(InvocationE2e, UsageScreenWhenTheImageIsThereButThePortIsNot) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"3", "OS.IMG"}, {"1IMAGE.BIN"}, {}, {"1"}}) {
    SCOPED_TRACE(args.empty() ? "(empty tail)" : args[0]);
    TempDir dir;
    dir.WriteFile("OS.IMG", "image");
    dir.WriteFile("MAGE.BIN", "image");  // what "1IMAGE.BIN" would look up
    ProgramRun run({.args = args, .cwd = dir.Path()});
    ExpectEnd(run, 2, kUsageScreen);
    EXPECT_EQ(run.CursorRow(), 5);
    EXPECT_EQ(run.CursorColumn(), 1);
  }
}

TEST(InvocationE2e, CannotFindShowsTheRetriedPath) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown;  // behind the current directory
  };
  const std::vector<Case> cases = {
      {"lower case kept", {"2", "name.bin"}, "/name.bin"},
      {"bad port, image missing", {"7", "OS.IMG"}, "/OS.IMG"},
      {"empty tail, empty folder", {}, "/"},
      {"absolute path: shown, not looked up", {"2", "/OS.IMG"}, "//OS.IMG"},
      // With the current directory in front it would name img/os.bin here.
      {"absolute path, never the file below", {"2", "/img/os.bin"}, "//img/os.bin"},
      {"wildcard matching nothing", {"1", "*.BIN"}, "/*.BIN"},
      {"brackets are no wildcard", {"1", "[O]S.IMG"}, "/[O]S.IMG"},
      {"hidden file", {"1", ".OS.IMG"}, "/.OS.IMG"},
      {"directory", {"1", "adir"}, "/adir"},
      {"folder without a file", {"1", "adir/"}, "/adir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile(".OS.IMG", "hidden");
    std::filesystem::create_directory(dir.Path() + "/adir");
    std::filesystem::create_directory(dir.Path() + "/img");
    dir.WriteFile("img/os.bin", "image");
    ProgramRun run({.args = c.args, .cwd = dir.Path()});
    const auto [screen, cursor_row] = CannotFindScreen(Canonical(dir.Path()) + c.shown);
    ExpectEnd(run, 1, screen);
    EXPECT_EQ(run.CursorRow(), cursor_row);
  }
}

TEST(InvocationE2e, LongRetriedPathsMoveToTheNextRowOrWrapFromColumn13) {
  TempDir dir;
  const std::string cwd = Canonical(dir.Path());
  for (const std::size_t length : {68u, 69u, 75u, 80u, 81u, 150u}) {
    SCOPED_TRACE(length);
    if (length < cwd.size() + 2) GTEST_SKIP() << "temporary folder path too long: " << cwd;
    const std::string name(length - cwd.size() - 1, 'n');
    ProgramRun run({.args = {"2", name}, .cwd = dir.Path()});
    const auto [screen, cursor_row] = CannotFindScreen(std::string(cwd).append("/").append(name));
    ExpectEnd(run, 1, screen);
    EXPECT_EQ(run.CursorRow(), cursor_row);
  }
}

TEST(InvocationE2e, FourKilobytePathWrapsAndScrolls) {
  TempDir dir;
  std::string path;
  while (path.size() < 4096) path += "folder/";
  path += "OS.IMG";
  ProgramRun run({.args = {"1", path}, .cwd = dir.Path()});
  const auto [screen, cursor_row] = CannotFindScreen(Canonical(dir.Path()) + "/" + path);
  ExpectEnd(run, 1, screen);
  EXPECT_EQ(run.CursorRow(), cursor_row);
}

TEST(InvocationE2e, AnOrdinaryFileAndAMatchingWildcardGetPastTheLookup) {
  for (const char* image : {"OS.IMG", "*.IMG", "O?.IMG", "link", "adir/", "locked"}) {
    SCOPED_TRACE(image);
    TempDir dir;
    dir.WriteFile("OS.IMG", "image");
    dir.WriteFile("locked", "image", 0);  // permissions do not matter to the lookup
    std::filesystem::create_directory(dir.Path() + "/adir");
    dir.WriteFile("adir/A.BIN", "image");
    std::filesystem::create_symlink(dir.Path() + "/OS.IMG", dir.Path() + "/link");
    ProgramRun run({.args = {"1", image}, .cwd = dir.Path()});
    ExpectEnd(run, 1, kPastTheLookupScreen);
  }
}

TEST(InvocationE2e, FifoAndDevicesNamedAsTheImageAreNeverRead) {
  TempDir dir;
  const std::string cwd = Canonical(dir.Path());
  ASSERT_EQ(mkfifo((dir.Path() + "/fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.Path() + "/zero");
  // Bytes waiting in the FIFO: they must still be there after the runs.
  const int writer = open((dir.Path() + "/fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "xyz", 3), 3);

  struct Case {
    std::string image;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{{"fifo", cwd + "/fifo"},
                                         {"zero", cwd + "/zero"},
                                         {"f?fo", cwd + "/f?fo"},
                                         {"/dev/zero", cwd + "//dev/zero"},
                                         {"/dev/null", cwd + "//dev/null"}}) {
    SCOPED_TRACE(c.image);
    ProgramRun run({.args = {"1", c.image}, .cwd = dir.Path()});
    ExpectEnd(run, 1, CannotFindScreen(c.shown).first);
  }

  char waiting[4] = {};
  EXPECT_EQ(read(writer, waiting, sizeof waiting), 3);
  close(writer);
}

TEST(InvocationE2e, ControlBytesAndInvalidUtf8InThePathAreShownAsGlyphs) {
  TempDir dir;
  const std::string cwd = Canonical(dir.Path());
  // ESC sequences that would clear the screen, hide the cursor, switch wrapping and set the
  // title; BEL; C0 controls; a C1 CSI (0x9B); DEL; bytes that are no valid UTF-8.
  const std::string name =
      "\x1b[2J\x1b[?25l\x07\x01\x08\x09\x0a\x0d\x7f\x9b"
      "1m\xff\xfe\xc3(\x1b]0;t\x07";
  const std::string glyphs =
      "\u2190[2J\u2190[?25l\u2022\u263a\u25d8\u25cb\u25d9\u266a\u2302\u00a2"
      "1m \u25a0\u251c(\u2190]0;t\u2022";
  ProgramRun run({.args = {"1", name}, .cwd = dir.Path()});
  ExpectEnd(run, 1, {"Cannot Find " + cwd + "/" + glyphs});
  EXPECT_EQ(run.BellCount(), 0);
  EXPECT_EQ(run.CursorRow(), 2);
}

// --help and --version answer on standard output whether or not there is a terminal, and leave
// the terminal as it was; the same words anywhere else on the command line are what they were.
TEST(InvocationE2e, HelpAndVersionAnswerOnStandardOutputWithAndWithoutATerminal) {
  struct Case {
    const char* argument;
    std::vector<std::string> wanted;  // texts the answer holds
  };
  const std::vector<Case> cases = {
      {"--help",
       {"Usage: ospush7 PORT IMAGE\n", "--list", "OSPUSH7_COM1", "OSPUSH7_COM2", "OSPUSH7_LOG",
        "Exit status:", "130", "man ospush7"}},
      {"--version", {"ospush7 " OSPUSH7_VERSION "\n", "License MIT", "NO WARRANTY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const DetachedResult detached = RunWithoutTerminal({.args = {c.argument}});
    EXPECT_EQ(detached.exit_status, 0);
    EXPECT_EQ(detached.stderr_text, "");
    EXPECT_TRUE(detached.stdout_text.starts_with(c.wanted.front())) << detached.stdout_text;
    for (const std::string& text : c.wanted) {
      EXPECT_NE(detached.stdout_text.find(text), std::string::npos) << text;
    }

    ProgramRun run({.args = {c.argument}});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.StderrText(), "");
    // Standard output is the terminal here: the same text, with the terminal's CR before each LF.
    std::string shown = detached.stdout_text;
    for (std::size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += 2) {
      shown.insert(at, "\r");
    }
    EXPECT_EQ(run.Output(), shown);
    EXPECT_EQ(run.TerminalSettingsChange(), "");
  }
}

// An answer that cannot be written (a full disk: /dev/full) is a failure a script must see.
TEST(InvocationE2e, HelpAndVersionThatCannotBeWrittenEndWithStatus1AndAWriteError) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    const DetachedResult detached = RunWithoutTerminal(
        {.args = {"-c", "exec \"$0\" \"$1\" >/dev/full", OSPUSH7_BINARY, argument},
         .binary = "/bin/sh"});
    EXPECT_EQ(detached.exit_status, 1);
    EXPECT_EQ(detached.stderr_text, "ospush7: write error: No space left on device\n");
  }
}

TEST(InvocationE2e, OptionLikeArgumentsElsewhereAreWhatTheyWere) {
  TempDir dir;
  {
    SCOPED_TRACE("--help as the image path");
    ProgramRun run({.args = {"1", "--help"}, .cwd = dir.Path()});
    ExpectEnd(run, 1, {"Cannot Find " + Canonical(dir.Path()) + "/--help"});
  }
  {
    SCOPED_TRACE("--help with more behind it");
    ProgramRun run({.args = {"--help", "x"}, .cwd = dir.Path()});
    ExpectEnd(run, 1, {"Cannot Find " + Canonical(dir.Path()) + "/help x"});
  }
  {
    SCOPED_TRACE("-x in an empty directory");
    ProgramRun run({.args = {"-x"}, .cwd = dir.Path()});
    ExpectEnd(run, 1, {"Cannot Find " + Canonical(dir.Path()) + "/"});
  }
  dir.WriteFile("OS.IMG", "abc");
  {
    SCOPED_TRACE("-x beside an ordinary file");
    ProgramRun run({.args = {"-x"}, .cwd = dir.Path()});
    ExpectEnd(run, 2, kUsageScreen);
    EXPECT_EQ(run.StderrText(), "Try 'ospush7 --help' for more information.\n");
  }
  {
    SCOPED_TRACE("--version as the image path");
    ProgramRun run({.args = {"2", "--version"}, .cwd = dir.Path()});
    ExpectEnd(run, 1, {"Cannot Find " + Canonical(dir.Path()) + "/--version"});
  }
}

}  // namespace
}  // namespace ospush7::e2e
