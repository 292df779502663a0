// InputText: the key rules while the entry is typed and edited, and the first item of the entry.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/first_item.h"
#include "tests/doubles/fake_screen.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleRig;
using testing::FakeScreen;
using testing::TrimmedRow;

constexpr ProgramPosition kAt{310};

std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

class InputTextTest : public ::testing::Test {
 protected:
  Console& Start() {
    Console& console = rig_.Start();
    console.ClearScreen();
    return console;
  }
  std::string Row(int row) const { return TrimmedRow(rig_.Screen(), row); }
  // The terminal's screen as it was when the program began its n-th read (0-based).
  FakeScreen ScreenAtRead(std::size_t n) const {
    FakeScreen screen(80, 25);
    screen.Feed(rig_.terminal.Written().substr(0, rig_.terminal.WrittenAtReads().at(n)));
    return screen;
  }

  ConsoleRig rig_;
};

TEST_F(InputTextTest, ReturnsTheFirstItemOfTheEntry) {
  struct Case {
    const char* name;
    std::string typed;  // before Enter
    std::string item;
  };
  const std::vector<Case> cases = {
      {"only Enter", "", ""},
      {"leading blanks", "   Y", "Y"},
      {"trailing blank kept", "Y ", "Y "},
      {"quoted", "\"Y\"", "Y"},
      {"comma ends the item", "Y,more text", "Y"},
      {"comma first", ",Y", ""},
      {"blanks only", "    ", ""},
      {"leading Tab", "\tN", "N"},
      {"leading Ctrl+J (LF)", "\nN", "N"},
      {"unclosed quote", "\"n", "n"},
      {"quote ends the item", "\"N\"x", "N"},
      {"commas and blanks inside quotes", "\" Y, \"", " Y, "},
      {"quote inside the item", "a\"b", "a\"b"},
      {"a key of value 0 first is kept", "\x1b[AY", std::string("\0Y", 2)},
      {"Ctrl+C is a character", "\x03", "\x03"},
      {"UTF-8 becomes code page 437", "\xc3\xbc", "\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleRig rig;
    Console& console = rig.Start();
    console.ClearScreen();
    rig.terminal.QueueInput(c.typed + "\r");
    EXPECT_EQ(console.InputText(), c.item);
  }
}

TEST(FirstItemTest, SkipsOnlyBlanksTabsAndLineFeeds) {
  EXPECT_EQ(FirstItem(" \t\n\"a\"b"), "a");
  EXPECT_EQ(FirstItem("\r Y"), "\r Y");
  EXPECT_EQ(FirstItem(std::string("\0Y", 2)), std::string("\0Y", 2));
  EXPECT_EQ(FirstItem("\""), "");
  EXPECT_EQ(FirstItem("Y ,"), "Y ");
}

TEST_F(InputTextTest, ShowsTheQuestionMarkAndTheEchoWithTheCursorMark) {
  Console& console = Start();
  console.PrintText("Power on (Y/N)");
  rig_.terminal.QueueInput("Y");
  rig_.terminal.QueueInput("\r");
  EXPECT_EQ(console.InputText(), "Y");

  // At the first wait the prompt and "? " are on the terminal, the cursor mark behind them.
  const FakeScreen first = ScreenAtRead(0);
  EXPECT_EQ(first.Row(1), Padded("Power on (Y/N)? "));
  EXPECT_TRUE(first.CursorVisible());
  EXPECT_EQ(first.CursorColumn(), 17);
  const FakeScreen second = ScreenAtRead(1);
  EXPECT_EQ(second.Row(1), Padded("Power on (Y/N)? Y"));
  EXPECT_EQ(second.CursorColumn(), 18);

  // After Enter: the line is ended, the cursor mark hidden, Enter itself not shown.
  EXPECT_EQ(Row(1), "Power on (Y/N)? Y");
  EXPECT_EQ(rig_.Screen().Row(), 2);
  EXPECT_EQ(rig_.Screen().Column(), 1);
  console.Flush();
  FakeScreen after(80, 25);
  after.Feed(rig_.terminal.Written());
  EXPECT_FALSE(after.CursorVisible());
  EXPECT_TRUE(after.Errors().empty());
}

TEST_F(InputTextTest, BackspaceAndLeftRemoveTheLastCharacter) {
  Console& console = Start();
  rig_.terminal.QueueInput(
      "\x7f\bAB\x7f"
      "CD\x1b[D"
      "F\x1bOD"
      "E\r");
  EXPECT_EQ(console.InputText(), "ACE");
  EXPECT_EQ(Row(1), "? ACE");
}

TEST_F(InputTextTest, BackspaceOnAnEmptyEntryChangesNothing) {
  Console& console = Start();
  console.PrintText("Answer");
  rig_.terminal.QueueInput("\x7f\x7f\x1b[D\r");
  EXPECT_EQ(console.InputText(), "");
  EXPECT_EQ(Row(1), "Answer?");
}

TEST_F(InputTextTest, BackspaceGoesBackAcrossARowStart) {
  Console& console = Start();
  console.PlaceCursor(1, 77, kAt);
  rig_.terminal.QueueInput("abc");  // a and b end row 1, c opens row 2
  rig_.terminal.QueueInput("\x7f\x7f");
  rig_.terminal.QueueInput("Z\r");
  EXPECT_EQ(console.InputText(), "aZ");
  EXPECT_EQ(Row(1), std::string(76, ' ') + "? aZ");
  EXPECT_EQ(Row(2), "");
  // Between the Backspaces and Z the cursor stood in column 80 of row 1.
  const FakeScreen between = ScreenAtRead(2);
  EXPECT_EQ(between.CursorRow(), 1);
  EXPECT_EQ(between.CursorColumn(), 80);
  EXPECT_EQ(between.GlyphAt(2, 1), " ");
}

TEST_F(InputTextTest, BackspaceStopsAtRowOneColumnOne) {
  // On a screen of 10 x 2 the start of a long entry scrolls off the top.
  Console& console = rig_.Start({10, 2});
  console.ClearScreen();
  console.PlaceCursor(2, 9, kAt);
  rig_.terminal.QueueInput("abcdefghijklmnopqrstuvwxy");
  rig_.terminal.QueueInput(std::string(27, '\x7f'));
  rig_.terminal.QueueInput("Z\r");
  // 15 Backspaces reach row 1, column 1; the rest do nothing and remove nothing.
  EXPECT_EQ(console.InputText(), "abcdefghijZ");
  EXPECT_EQ(Row(1), "Z");
  EXPECT_EQ(Row(2), "");
}

TEST_F(InputTextTest, EscRemovesTheWholeEntry) {
  Console& console = Start();
  rig_.terminal.QueueInput("abc");
  rig_.terminal.QueueInput("\x1b");  // nothing follows within 50 ms: Esc
  rig_.terminal.QueueInputAt(rig_.clock.Now() + 1s, "x\r");
  EXPECT_EQ(console.InputText(), "x");
  EXPECT_EQ(Row(1), "? x");
  // The Esc was decided after the lone-ESC wait, before the x came.
  const FakeScreen before_x = ScreenAtRead(rig_.terminal.WrittenAtReads().size() - 1);
  EXPECT_EQ(before_x.Row(1), Padded("?"));
  EXPECT_EQ(before_x.CursorColumn(), 3);
}

TEST_F(InputTextTest, AKeyWithoutACharacterCodeAddsZeroShownAsABlank) {
  Console& console = Start();
  rig_.terminal.QueueInput("\x1b[A\x1b[15~q\r");
  EXPECT_EQ(console.InputText(), std::string("\0\0q", 3));
  EXPECT_EQ(rig_.Screen().At(1, 3).character, 0);
  EXPECT_EQ(rig_.Screen().At(1, 4).character, 0);
  console.Flush();
  FakeScreen screen(80, 25);
  screen.Feed(rig_.terminal.Written());
  EXPECT_EQ(screen.Row(1), Padded("?   q"));
}

TEST_F(InputTextTest, TheEntryHoldsAtMost255Characters) {
  Console& console = Start();
  rig_.terminal.QueueInput(std::string(255, 'a') + "bc\r");
  EXPECT_EQ(console.InputText(), std::string(255, 'a'));
  // "? " and 255 characters fill row 1, row 2, row 3 and 17 cells of row 4; b and c not shown.
  EXPECT_EQ(Row(4), std::string(17, 'a'));

  // A Backspace makes room for one more.
  rig_.terminal.QueueInput(std::string(255, 'a') +
                           "b\x7f"
                           "c\r");
  EXPECT_EQ(console.InputText(), std::string(254, 'a') + "c");
}

TEST_F(InputTextTest, KeysTypedAheadAnswerTheFirstQuestionsWithTheirLineFeedsAsEnter) {
  rig_.terminal.SetTypedAhead("N\nY\n");
  Console& console = Start();
  rig_.terminal.QueueInput("\nB\r");  // typed later: LF is Ctrl+J, skipped at the start
  EXPECT_EQ(console.InputText(), "N");
  EXPECT_EQ(console.InputText(), "Y");
  EXPECT_EQ(console.InputText(), "B");
  EXPECT_EQ(Row(1), "? N");
  EXPECT_EQ(Row(2), "? Y");
  EXPECT_EQ(rig_.Screen().At(3, 3).character, '\n');
}

}  // namespace
}  // namespace ospush7
