// The terminal path end to end: keys typed into a pseudo-terminal, decoded and edited by
// InputText on the real console (through tools/input-probe), the break keys and signals, the
// terminal given back afterwards; and ospush7 itself without a controlling terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace ospush7::e2e {
namespace {

const std::string kProbe = std::string(OSPUSH7_BUILD_DIR) + "/tools/input-probe/input-probe";

// The probe's line after an answer: each byte as two hex digits and a blank.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
    text += ' ';
  }
  return text;
}

RunOptions Probe(int answers = 1) {
  RunOptions options;
  options.binary = kProbe;
  options.args = {std::to_string(answers)};
  return options;
}

// After every run: the settings from before, the cursor shown and auto-wrap on.
void ExpectTerminalGivenBack(ProgramRun& run) {
  EXPECT_EQ(run.TerminalSettingsChange(), "");
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_TRUE(run.AutoWrapOn());
}

// Types the pieces with a pause after each where asked (a lone ESC needs the key decoder's
// ~50 ms to pass with nothing after it).
struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause_after{0};
};

struct KeyCase {
  const char* name;
  std::vector<Piece> typed;
  std::string echo;    // row 1 behind "? ", as glyphs
  std::string answer;  // what InputText returned
};

TEST(TerminalKeysE2e, KeysAreDecodedAndEditedOnTheRealTerminal) {
  const std::vector<KeyCase> cases = {
      {"DEL erases",
       {{"ab\x7f"
         "c\r"}},
       "ac",
       "ac"},
      {"BS erases",
       {{"ab\x08"
         "c\r"}},
       "ac",
       "ac"},
      {"ESC [ D is Left arrow", {{"ab\x1b[Dc\r"}}, "ac", "ac"},
      {"ESC O D is Left arrow", {{"ab\x1bODc\r"}}, "ac", "ac"},
      {"a lone ESC clears the entry", {{"ab\x1b", 200ms}, {"c\r"}}, "c", "c"},
      {"ESC [ A is a key of value 0", {{"\x1b[Ax\r"}}, " x", std::string("\0x", 2)},
      {"Alt+key is a key of value 0", {{"\x1bqx\r"}}, " x", std::string("\0x", 2)},
      {"UTF-8 u-umlaut is 0x81", {{"\xc3\xbc\r"}}, "\xc3\xbc", "\x81"},
      {"Ctrl+C is a character",
       {{"\x03"
         "a\r"}},
       "\xe2\x99\xa5"
       "a",
       "\x03"
       "a"},
      {"LF typed at a question is Ctrl+J",
       {{"a\nb\r"}},
       "a\xe2\x97\x99"
       "b",
       "a\nb"},
      {"Enter alone", {{"\r"}}, "", ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run(Probe());
    ASSERT_TRUE(run.WaitForText("? "));
    EXPECT_TRUE(run.WaitUntil([&] { return run.CursorVisible(); }))
        << "the cursor mark shows while InputText waits";
    for (const Piece& piece : c.typed) {
      run.Type(piece.bytes);
      if (piece.pause_after.count() > 0) std::this_thread::sleep_for(piece.pause_after);
    }
    EXPECT_EQ(run.WaitForExit(), 0);
    ExpectScreen(run, {"? " + c.echo, c.answer.empty() ? "empty" : Hex(c.answer)});
    EXPECT_EQ(run.CursorRow(), 3);
    EXPECT_EQ(run.CursorColumn(), 1);
    ExpectTerminalGivenBack(run);
  }
}

TEST(TerminalKeysE2e, TheTerminalRunsInTheKeyModeWhileTheProgramRuns) {
  ProgramRun run(Probe());
  ASSERT_TRUE(run.WaitForText("? "));
  const termios before = run.TerminalSettingsBefore();
  const termios now = run.TerminalSettingsNow();
  // Nothing else changes.
  constexpr tcflag_t kInputFlags = ICRNL | INLCR | IGNCR | ISTRIP | IXON;
  constexpr tcflag_t kLocalFlags = ICANON | ECHO | ISIG | NOFLSH;
  EXPECT_EQ(now.c_iflag & ~kInputFlags, before.c_iflag & ~kInputFlags);
  EXPECT_EQ(now.c_lflag & ~kLocalFlags, before.c_lflag & ~kLocalFlags);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  for (int i : {VERASE, VKILL, VEOF, VSTART, VSTOP, VLNEXT, VWERASE, VREPRINT}) {
    EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
  }
  // Off: line editing, echo, CR/LF translation, stripping, output flow control by Ctrl+S/Ctrl+Q.
  for (tcflag_t flag : {ICRNL, INLCR, IGNCR, ISTRIP, IXON}) {
    EXPECT_EQ(now.c_iflag & flag, 0u) << "c_iflag " << std::hex << flag;
  }
  for (tcflag_t flag : {ICANON, ECHO}) {
    EXPECT_EQ(now.c_lflag & flag, 0u) << "c_lflag " << std::hex << flag;
  }
  // On: signals (only Ctrl+\ makes one) and no flush of the queues when one is made.
  EXPECT_NE(now.c_lflag & ISIG, 0u);
  EXPECT_NE(now.c_lflag & NOFLSH, 0u);
  EXPECT_EQ(now.c_cc[VQUIT], 0x1C);
  EXPECT_EQ(now.c_cc[VINTR], _POSIX_VDISABLE);
  EXPECT_EQ(now.c_cc[VSUSP], _POSIX_VDISABLE);
  EXPECT_EQ(now.c_cc[VMIN], 1);
  EXPECT_EQ(now.c_cc[VTIME], 0);
  run.Type("\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  ExpectTerminalGivenBack(run);
}

TEST(TerminalKeysE2e, GlyphsFollowTheLocale) {
  // In a locale that is not UTF-8 every byte outside 0x20-0x7E is shown as '?'; the key itself
  // is still decoded from UTF-8.
  RunOptions options = Probe();
  options.env["LC_ALL"] = "C";
  ProgramRun run(options);
  ASSERT_TRUE(run.WaitForText("? "));
  run.Type("\xc3\xbc\x03z\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  ExpectScreen(run, {"? ??z", "81 03 7A "});
  ExpectTerminalGivenBack(run);
}

TEST(TerminalKeysE2e, KeysTypedBeforeTheStartAnswerTheFirstQuestions) {
  // Typed in the shell's canonical mode, their Enter arrived as LF and still ends the entry;
  // after them LF is Ctrl+J like any control key.
  RunOptions options = Probe(3);
  options.typed_ahead = "ab\rcd\rx";
  ProgramRun run(options);
  ASSERT_TRUE(run.WaitForText("? x"));
  run.Type("y\nz\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  ExpectScreen(run, {
                        "? ab",
                        Hex("ab"),
                        "? cd",
                        Hex("cd"),
                        "? xy\xe2\x97\x99z",
                        Hex("xy\nz"),
                    });
  ExpectTerminalGivenBack(run);
}

TEST(TerminalKeysE2e, TheScreenSizeComesFromTheTerminal) {
  struct SizeCase {
    const char* name;
    int columns;
    int rows;
    bool unknown;  // the terminal reports 0 x 0: 80 x 25
  };
  for (const SizeCase& c :
       {SizeCase{"40 x 10", 40, 10, false}, SizeCase{"reported as 0 x 0", 80, 25, true}}) {
    SCOPED_TRACE(c.name);
    RunOptions options = Probe();
    options.columns = c.columns;
    options.rows = c.rows;
    options.window_size_unknown = c.unknown;
    ProgramRun run(options);
    ASSERT_TRUE(run.WaitForText("? "));
    // Five characters more than fit behind "? ": the echo wraps at the terminal's last column.
    const std::string typed(static_cast<size_t>(c.columns + 3), 'k');
    run.Type(typed + "\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string screen_text = "? " + typed;
    const std::string hex = Hex(typed);  // longer than a row: starts at column 1 and wraps
    std::vector<std::string> expected;
    const auto width = static_cast<size_t>(c.columns);
    for (size_t i = 0; i < screen_text.size(); i += width)
      expected.push_back(screen_text.substr(i, width));
    for (size_t i = 0; i < hex.size(); i += width) expected.push_back(hex.substr(i, width));
    ExpectScreen(run, expected, c.columns, c.rows);
    ExpectTerminalGivenBack(run);
  }
}

TEST(TerminalBreakE2e, CtrlBackslashEndsAtTheQuestionAndDiscardsTheKeysTypedAhead) {
  ProgramRun run(Probe(2));
  ASSERT_TRUE(run.WaitForText("? "));
  run.Type("xy");
  ASSERT_TRUE(run.WaitForText("? xy"));
  // Ctrl+\ and the keys behind it come in one burst: the driver turns Ctrl+\ into SIGQUIT and
  // keeps the rest waiting (NOFLSH). Keys waiting are read before the request is looked at, so
  // "zz" and Enter finish the entry; the next check (the answer's PrintText) ends the program
  // and throws the rest away.
  run.Type("\x1czz\rqq\r");
  EXPECT_EQ(run.WaitForExit(), 130);
  ExpectScreen(run, {"? xyzz"});
  ExpectTerminalGivenBack(run);
  EXPECT_EQ(run.InputLeftForShell(), "") << "keys typed ahead reached the shell";
}

TEST(TerminalBreakE2e, SignalsFromOutsideAtAQuestionEndAsABreak) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    ProgramRun run(Probe());
    ASSERT_TRUE(run.WaitForText("? "));
    run.Type("ab");
    ASSERT_TRUE(run.WaitForText("? ab"));
    run.Signal(signal_number);
    EXPECT_EQ(run.WaitForExit(), 130);
    ExpectScreen(run, {"? ab"});
    ExpectTerminalGivenBack(run);
  }
}

TEST(TerminalBreakE2e, TheTerminalGoingAwayAtAQuestionEndsTheProgram) {
  ProgramRun run(Probe());
  ASSERT_TRUE(run.WaitForText("? "));
  run.CloseTerminal();
  // Hang-up or end of input: a break either way; never a hang or a spin.
  EXPECT_EQ(run.WaitForExit(3s), 130);
}

TEST(TerminalBreakE2e, ACrashSignalStillGivesTheTerminalBack) {
  ProgramRun run(Probe());
  ASSERT_TRUE(run.WaitForText("? "));
  ASSERT_TRUE(run.WaitUntil([&] { return run.CursorVisible(); }));
  run.Type("ab");
  ASSERT_TRUE(run.WaitForText("? ab"));
  run.Signal(SIGABRT);
  EXPECT_EQ(run.WaitForExit(), 128 + SIGABRT) << "the process still dies of the signal";
  ExpectTerminalGivenBack(run);
}

TEST(ProgramWithoutTerminalE2e, SaysSoOnStandardErrorAndEndsWithStatus1) {
  const DetachedResult result = RunWithoutTerminal({.args = {"1", "OS.IMG"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_text, "ospush7: no terminal\n");
}

TEST(ProgramOnTheTerminalE2e, TheRealBinaryTakesItsPortFromTheEnvironmentAndEndsAtABreak) {
  // The wiring of ospush7 itself: COM1 is the device OSPUSH7_COM1 names (a virtual line here),
  // the question waits on the real terminal, SIGTERM ends the run with 130.
  VirtualSerialLine line;
  TempDir dir;
  dir.WriteFile("OS.IMG", "image");
  RunOptions options;
  options.args = {"1", "OS.IMG"};
  options.cwd = dir.Path();
  options.env["OSPUSH7_COM1"] = line.SlavePath();
  ProgramRun run(options);
  ASSERT_TRUE(run.WaitForText("(2) Is the RUN LED flashing"));
  ASSERT_TRUE(run.WaitForText("? "));
  const termios line_settings = line.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&line_settings), B9600)
      << "the port named by OSPUSH7_COM1 was opened and set up";
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 130);
  ExpectTerminalGivenBack(run);
}

// The harness's own promises, on ordinary programs that never open a device.
TEST(HarnessE2e, TheProgramSeesNoSerialDeviceOfThisMachine) {
  if (geteuid() != 0) GTEST_SKIP() << "the mount-namespace guard needs root; skipped";
  RunOptions options;
  options.binary = "/usr/bin/stat";
  options.args = {"-c", "%t:%T", "/dev/ttyS0"};
  ProgramRun run(options);
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(run.GuardActive());
  EXPECT_EQ(run.Row(1).substr(0, 3), "1:3") << "/dev/ttyS0 is /dev/null for the program";
}

// Variables set in the test's own environment for as long as it lives.
class CallersEnvironment {
 public:
  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }
  ~CallersEnvironment() {
    for (const std::string& name : names_) unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
};

// The child's environment is the harness's own making: the ports point nowhere, and nothing of
// the caller's environment (40 variables more than usual, an exported OSPUSH7_LOG) reaches it.
TEST(HarnessE2e, TheEnvironmentPointsThePortsNowhere) {
  CallersEnvironment caller;
  for (int i = 0; i < 40; ++i) caller.Set("OSPUSH7_TEST_FILLER_" + std::to_string(i), "x");
  caller.Set("OSPUSH7_LOG", "/nonexistent/caller.log");
  RunOptions options;
  options.binary = "/usr/bin/env";
  options.columns = 200;
  ProgramRun run(options);
  EXPECT_EQ(run.WaitForExit(), 0);
  std::set<std::string> names;
  for (std::string row : run.Rows()) {
    row.erase(row.find_last_not_of(' ') + 1);
    // A row that does not start with a name and "=" continues a long value (PATH) of the row
    // above.
    const std::size_t name_end = row.find('=');
    if (name_end == std::string::npos || name_end == 0 ||
        row.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != name_end) {
      continue;
    }
    names.insert(row.substr(0, name_end));
    if (row.starts_with("OSPUSH7_COM")) {
      EXPECT_TRUE(row == "OSPUSH7_COM1=/nonexistent/com1" ||
                  row == "OSPUSH7_COM2=/nonexistent/com2")
          << row;
    }
  }
  const std::set<std::string> allowed = {"PATH",          "TMPDIR",       "ASAN_OPTIONS",
                                         "UBSAN_OPTIONS", "LSAN_OPTIONS", "VALGRIND_OPTS",
                                         "OSPUSH7_COM1",  "OSPUSH7_COM2", "LC_ALL"};
  for (const std::string& name : names) EXPECT_TRUE(allowed.contains(name)) << name;
  EXPECT_TRUE(names.contains("OSPUSH7_COM1"));
  EXPECT_TRUE(names.contains("OSPUSH7_COM2"));
  EXPECT_TRUE(run.WaitForText("LC_ALL=C.UTF-8", 0ms));
}

TEST(HarnessE2e, AsNobodyRunsUnprivileged) {
  if (auto why = ProgramRun::WhyCannotRunAsNobody()) GTEST_SKIP() << *why;
  RunOptions options;
  options.binary = "/usr/bin/id";
  options.args = {"-u"};
  options.as_nobody = true;
  ProgramRun run(options);
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(run.Row(1).substr(0, 5), "65534");
}

// The screen is read while the program draws: a progress row caught before its count is drawn
// holds no count yet, and waiting on it goes on.
TEST(HarnessE2e, AProgressRowCaughtHalfwayThroughItsDrawHoldsNoCountYet) {
  struct Case {
    std::string row;
    std::optional<std::uint64_t> count;
  };
  for (const Case& c : {Case{"    Loaded  1234  of  5000  Bytes", 1234}, Case{"    Loaded  12", 12},
                        Case{"    Loaded  " + std::string(68, ' '), std::nullopt},
                        Case{"    Loaded  ", std::nullopt}, Case{"    Loaded", std::nullopt},
                        Case{"", std::nullopt}}) {
    EXPECT_EQ(ShownCount(c.row), c.count) << '"' << c.row << '"';
  }
}

}  // namespace
}  // namespace ospush7::e2e
