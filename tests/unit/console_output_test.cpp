// What the console sends to the terminal and when: the start and end sequences, frame-limited
// flushing, flushing before each wait, and a terminal that stops taking output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "console/console.h"
#include "tests/doubles/fake_screen.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleRig;
using testing::FakeScreen;

constexpr ProgramPosition kAt{460};

void ExpectScreenShowsGrid(const FakeScreen& screen, const ScreenGrid& grid) {
  EXPECT_TRUE(screen.Errors().empty()) << screen.Errors().front();
  for (int row = 1; row <= grid.Size().rows; ++row) {
    std::string expected;
    for (int column = 1; column <= grid.Size().columns; ++column) {
      const auto c = static_cast<char>(grid.At(row, column).character);
      expected += c == 0 ? ' ' : c;  // the tests here write plain text
    }
    EXPECT_EQ(screen.Row(row), expected) << "row " << row;
  }
}

TEST(ConsoleOutputTest, StartsWithAutoWrapOffAndTheCursorHidden) {
  ConsoleRig rig;
  rig.Start();
  EXPECT_EQ(rig.terminal.Written(), "\x1b[?7l\x1b[?25l");
}

TEST(ConsoleOutputTest, FinishPresentsTheScreenAndGivesTheTerminalBack) {
  ConsoleRig rig;
  Console& console = rig.Start();
  console.ClearScreen();
  console.PrintText("Error 57 at pgm-ctr: 450");
  console.Finish();
  FakeScreen screen(80, 25);
  screen.Feed(rig.terminal.Written());
  ExpectScreenShowsGrid(screen, rig.Screen());
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_TRUE(screen.AutoWrap());
  EXPECT_TRUE(rig.terminal.Written().ends_with("\x1b[0m\x1b[?25h\x1b[?7h\r\n"));

  // Once only.
  const std::size_t written = rig.terminal.Written().size();
  console.Finish();
  EXPECT_EQ(rig.terminal.Written().size(), written);
}

// A cursor behind text (a failure report, a question cut short) or at the start of a row that
// holds text (the progress line after a break) is given back at the start of the next row, so
// the shell's prompt never follows or overwrites the last text; on the bottom row, and behind a
// full last column, the terminal scrolls one row as for any line. A cursor at the start of an
// empty row stays there.
TEST(ConsoleOutputTest, FinishPutsACursorBehindTextOnAFreshRow) {
  constexpr ScreenSize kSmall{20, 6};
  struct Case {
    const char* name;
    std::int16_t row;
    std::int16_t column;
    const char* text;
    int cursor_row;
    int scrolls;
  };
  for (const Case& c :
       {Case{"middle row", 3, 5, "Error 68", 4, 0}, Case{"bottom row", 6, 1, "? ", 6, 1},
        Case{"full last column of the bottom row", 6, 18, "end", 6, 1},
        Case{"at an empty row's start", 4, 1, "", 4, 0},
        Case{"at the start of a row holding text (the progress line after a break)", 3, 1, "Loaded",
             4, 0},
        Case{"at the start of the bottom row holding text", 6, 1, "Loaded", 6, 1}}) {
    SCOPED_TRACE(c.name);
    ConsoleRig rig;
    Console& console = rig.Start(kSmall);
    console.ClearScreen();
    console.PlaceCursor(c.row, c.column, kAt);
    console.PrintText(c.text);
    // The progress line is drawn and the cursor put back at its start.
    if (std::string_view(c.text) == "Loaded") console.PlaceCursor(c.row, 1, kAt);
    console.Finish();
    FakeScreen screen(kSmall.columns, kSmall.rows);
    screen.Feed(rig.terminal.Written());
    EXPECT_EQ(rig.terminal.Written().ends_with("\x1b[?7h\r\n"),
              c.cursor_row != c.row || c.scrolls > 0);
    EXPECT_TRUE(screen.Errors().empty());
    EXPECT_EQ(screen.CursorRow(), c.cursor_row);
    EXPECT_EQ(screen.CursorColumn(), 1);
    EXPECT_EQ(screen.Scrolls(), c.scrolls);
    // The text itself is where it was drawn (one row higher after the scroll).
    EXPECT_NE(screen.Row(c.row - c.scrolls).find(c.text), std::string::npos);
  }
}

TEST(ConsoleOutputTest, AConsoleLeftWithoutFinishStillGivesTheTerminalBack) {
  ConsoleRig rig;
  rig.Start().PrintText("x");
  rig.console.reset();
  EXPECT_TRUE(rig.terminal.Written().ends_with("\x1b[0m\x1b[?25h\x1b[?7h\r\n"));
}

TEST(ConsoleOutputTest, ItemsAreFlushedAtMostSixtyTimesASecond) {
  ConsoleRig rig;
  Console& console = rig.Start();
  rig.terminal.ClearWritten();
  console.ClearScreen();
  console.PrintText("a");
  EXPECT_TRUE(rig.terminal.Writes().empty());
  rig.clock.Advance(16ms);
  console.PrintText("b");
  EXPECT_TRUE(rig.terminal.Writes().empty());
  rig.clock.Advance(666us);  // 16.666 ms: still short of 1/60 s
  console.PrintText("b");
  EXPECT_TRUE(rig.terminal.Writes().empty());
  rig.clock.Advance(1us);
  console.PrintText("c");
  ASSERT_EQ(rig.terminal.Writes().size(), 1U);
  rig.clock.Advance(10ms);
  console.EndLine();
  console.PrintNumber(7, kAt);
  EXPECT_EQ(rig.terminal.Writes().size(), 1U);
  console.Flush();
  EXPECT_EQ(rig.terminal.Writes().size(), 2U);
  console.Flush();  // nothing new: nothing written
  EXPECT_EQ(rig.terminal.Writes().size(), 2U);

  FakeScreen screen(80, 25);
  screen.Feed("\x1b[?7l");
  screen.Feed(rig.terminal.Written());
  ExpectScreenShowsGrid(screen, rig.Screen());
}

// The progress line of the transfer: redrawn after every byte, one byte each 1.146 ms.
TEST(ConsoleOutputTest, TheProgressLineIsFlushedAboutSixtyTimesASecond) {
  ConsoleRig rig;
  Console& console = rig.Start();
  console.ClearScreen();
  console.Flush();
  const std::size_t writes_before = rig.terminal.Writes().size();
  const std::size_t bytes_before = rig.terminal.Written().size();
  constexpr int kRedraws = 8726;  // ten seconds of the line
  for (int sent = 1; sent <= kRedraws; ++sent) {
    rig.clock.Advance(1146us);
    console.PlaceCursor(14, 1, kAt);
    console.PrintText("    Loaded ");
    console.PrintNumber(static_cast<float>(sent), kAt);
    console.PrintText(" of ");
    console.PrintNumber(99999, kAt);
    console.PrintText(" Bytes");
    console.EndLine();
  }
  const auto flushes = static_cast<int>(rig.terminal.Writes().size() - writes_before);
  EXPECT_LE(flushes, 10 * 60);
  EXPECT_GE(flushes, 10 * 55);
  // Only changed cells: the digits that changed, a cursor move, now and then the whole number.
  EXPECT_LT(rig.terminal.Written().size() - bytes_before, static_cast<std::size_t>(flushes) * 16);
  console.Flush();
  FakeScreen screen(80, 25);
  screen.Feed(rig.terminal.Written());
  EXPECT_EQ(screen.Row(14).substr(0, 30), "    Loaded  8726  of  99999  B");
}

TEST(ConsoleOutputTest, EverythingIsOnTheTerminalBeforeEachWaitForAKey) {
  ConsoleRig rig;
  Console& console = rig.Start();
  console.ClearScreen();
  console.PrintText("Is the RUN LED flashing (Y/N)");
  rig.terminal.QueueInput("Y\r");
  console.InputText();
  ASSERT_FALSE(rig.terminal.WrittenAtReads().empty());
  FakeScreen screen(80, 25);
  screen.Feed(rig.terminal.Written().substr(0, rig.terminal.WrittenAtReads()[0]));
  EXPECT_EQ(screen.Row(1).substr(0, 32), "Is the RUN LED flashing (Y/N)?  ");
  EXPECT_TRUE(screen.CursorVisible());
}

TEST(ConsoleOutputTest, AfterAWriteThatGaveUpTheNextFlushDrawsEverything) {
  ConsoleRig rig;
  Console& console = rig.Start();
  console.ClearScreen();
  console.PrintText("abc");
  console.Flush();
  console.PrintText("def");
  rig.terminal.SetWriteGivesUp(true);
  console.Flush();
  rig.terminal.SetWriteGivesUp(false);
  rig.terminal.ClearWritten();
  console.Flush();
  FakeScreen fresh(80, 25);
  fresh.Feed("\x1b[?7l");
  fresh.Feed(rig.terminal.Written());
  ExpectScreenShowsGrid(fresh, rig.Screen());
}

// The screen lost (the window resized, or the program stopped and continued while the shell drew
// on it): the next flush draws the whole grid again, though nothing in it changed.
TEST(ConsoleOutputTest, ALostScreenIsDrawnAgainWholeAtTheNextFlush) {
  ConsoleRig rig;
  Console& console = rig.Start();
  console.ClearScreen();
  console.PrintText("(2) Is the RUN LED flashing");
  console.Flush();
  rig.terminal.ClearWritten();
  rig.terminal.LoseScreen({80, 25});
  console.Flush();
  FakeScreen screen(80, 25, "#");  // what the shell left there
  screen.Feed(rig.terminal.Written());
  ExpectScreenShowsGrid(screen, rig.Screen());
  EXPECT_FALSE(screen.AutoWrap());
}

}  // namespace
}  // namespace ospush7
