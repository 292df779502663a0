// The terminal as the program leaves it for the shell, and the progress line while the serial
// line stalls: what the operator reads after the run and during a stall is what happened.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/screen_texts.h"

namespace ospush7::e2e {
namespace {

using namespace screen_texts;  // NOLINT(google-build-using-namespace)

// n bytes counting up, without 0x1A.
std::string Counting(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<char>(i % 256);
    bytes += value == 0x1A ? '\x1B' : value;
  }
  return bytes;
}

// The shell's next output after the run starts where the terminal's cursor is, at the start of a
// row; every other row stays as it was.
void ExpectThePromptChangesOnlyItsRow(ProgramRun& run, int columns, int rows) {
  const std::vector<std::string> before = run.Rows();
  const int cursor_row = run.CursorRow();
  EXPECT_EQ(run.CursorColumn(), 1);

  run.WriteToTerminal("$ ");
  run.WaitForQuiet();
  const std::vector<std::string> after = run.Rows();
  ASSERT_EQ(after.size(), static_cast<std::size_t>(rows));
  for (int row = 1; row <= rows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    if (row == cursor_row) {
      EXPECT_EQ(after[row - 1], "$ " + before[row - 1].substr(2));
    } else {
      EXPECT_EQ(after[row - 1], before[row - 1]);
    }
  }
  EXPECT_EQ(static_cast<int>(before.front().size()), columns);
}

// After a break during the transfer the cursor stands at column 1 of the progress line (drawn
// from there): the line on standard error, and the shell's prompt after it, come below it.
TEST(HandBackE2e, TheProgressLineAfterABreakStaysReadableAboveTheCauseLine) {
  TempDir dir;
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  VirtualSerialLine line;
  ProgramRun run({.args = {"1", "OS.IMG"},
                  .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                  .cwd = dir.Path(),
                  .stderr_on_terminal = true});
  AnswerShortPath(run);
  ASSERT_TRUE(run.WaitUntil([&] {
    line.Received();
    const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
    return shown && *shown > 1000;
  }));
  run.Type("\x1c");
  ASSERT_EQ(WaitForExitReadingTheLine(run, line), 130);
  run.WaitForQuiet();

  const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
  ASSERT_TRUE(shown) << run.Row(13);
  const std::string& sent = line.Received();
  // The byte of the pass that saw the break may have gone out without its count.
  EXPECT_TRUE(*shown == sent.size() || *shown + 1 == sent.size())
      << *shown << " shown, " << sent.size() << " sent";
  EXPECT_EQ(Trimmed(run.Row(13)), "    Loaded  " + std::to_string(*shown) + "  of  " +
                                      std::to_string(image.size() - 1) + "  Bytes");
  EXPECT_TRUE(Trimmed(run.Row(14)).starts_with("ospush7: stopped by Ctrl+\\ after "))
      << run.Row(14);
  EXPECT_EQ(run.CursorRow(), 15);
  ExpectThePromptChangesOnlyItsRow(run, 80, 25);
}

// The end of a good run where step (7) leaves the cursor at the start of a row that still holds
// older text (a narrow terminal, a screen scrolled by a long image path): the shell's prompt
// comes on the row below it.
TEST(HandBackE2e, TheShellsPromptNeverOverwritesTheLastScreen) {
  struct Case {
    const char* name;
    int columns;
    std::size_t path_length;  // of the image path as typed; 0: OS.IMG
  };
  for (const Case& c :
       {Case{"a 26-column terminal", 26, 0}, Case{"a 1,500-byte image path", 80, 1500}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = "OS.IMG";
    if (c.path_length > 0) {
      // Directories of 199-byte names, then the file's name filling up to the length.
      std::string directories;
      while (c.path_length - directories.size() > 250) {
        directories += std::string(199, 'd') + "/";
        std::filesystem::create_directory(dir.Path() + "/" + directories);
      }
      path = directories + std::string(c.path_length - directories.size(), 'f');
      ASSERT_EQ(path.size(), c.path_length);
    }
    dir.WriteFile(path, "abc");
    VirtualSerialLine line;
    ProgramRun run({.args = {"1", path},
                    .columns = c.columns,
                    .env = {{"OSPUSH7_COM1", line.SlavePath()}},
                    .cwd = dir.Path()});
    AnswerShortPath(run);
    ASSERT_EQ(WaitForExitReadingTheLine(run, line), 0);
    run.WaitForQuiet();
    EXPECT_EQ(line.Received(), "abc");
    // Step (7)'s end of line left the cursor at the start of a row holding older text: the
    // terminal is given back one row further down.
    EXPECT_TRUE(run.Output().ends_with("\n"))
        << testing::PrintToString(run.Output().substr(run.Output().size() - 40));
    ExpectThePromptChangesOnlyItsRow(run, c.columns, 25);
    EXPECT_TRUE(run.WaitForText(kStep7));
  }
}

// ---------------------------------------------------------------------------------------------
// A stalled line

// The far end stops reading: the kernel's queue fills and the program waits for room. The
// progress line then shows what the kernel took, not a count a frame old, for as long as the
// stall lasts.
TEST(HandBackE2e, DuringAStallTheProgressLineShowsWhatTheLineTook) {
  TempDir dir;
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  VirtualSerialLine line;
  ProgramRun run(
      {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", line.SlavePath()}}, .cwd = dir.Path()});
  AnswerShortPath(run);
  ASSERT_TRUE(run.WaitForText(kProgressHead));
  // The line is not read from here on.
  ASSERT_TRUE(run.WaitUntil([&] { return WaitsForRoomOn(run.Pid(), line.SlavePath()); }, 10s));
  run.WaitForQuiet();
  const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
  ASSERT_TRUE(shown) << run.Row(13);

  // A break ends the wait; the byte that waited is not sent, so the line holds what was taken.
  run.Type("\x1c");
  ASSERT_EQ(WaitForExitReadingTheLine(run, line), 130);
  const std::string& sent = line.Received();
  EXPECT_EQ(sent, image.substr(0, sent.size()));
  EXPECT_LE(*shown, sent.size());
  EXPECT_GE(*shown + 2, sent.size())
      << *shown << " shown during the stall, " << sent.size() << " taken by the line";
}

}  // namespace
}  // namespace ospush7::e2e
