// Placing items on the console: PrintText, PrintNumber, EndLine, PlaceCursor, ClearScreen and the
// failure report, with the wrap-pending and scroll edge cases.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "console/console.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using testing::ConsoleRig;
using testing::FailureCodeOf;
using testing::TrimmedRow;

constexpr ProgramPosition kAt{460};

class ConsolePlacementTest : public ::testing::Test {
 protected:
  ConsolePlacementTest() : console_(rig_.Start()) { console_.ClearScreen(); }

  // Marks each row with its number so scrolls can be followed.
  void NumberRows() {
    for (int row = 1; row <= 25; ++row) {
      console_.PlaceCursor(static_cast<std::int16_t>(row), 1, kAt);
      console_.PrintText("row " + std::to_string(row));
    }
  }
  // Writes into the last cell of the screen: wrap pending.
  void FillToTheLastCell() {
    console_.PlaceCursor(25, 78, kAt);
    console_.PrintText("abc");
    ASSERT_TRUE(Screen().WrapPending());
  }
  const ScreenGrid& Screen() const { return rig_.Screen(); }
  std::string Row(int row) const { return TrimmedRow(Screen(), row); }
  void ExpectCursor(int row, int column) const {
    EXPECT_EQ(Screen().Row(), row);
    EXPECT_EQ(Screen().Column(), column);
  }

  ConsoleRig rig_;
  Console& console_;
};

TEST_F(ConsolePlacementTest, ALineOfExactlyTheWidthThenEndLineLeavesAnEmptyRow) {
  console_.PrintText(std::string(80, 'x'));
  console_.EndLine();
  EXPECT_EQ(Row(1), std::string(80, 'x'));
  EXPECT_EQ(Row(2), "");
  ExpectCursor(3, 1);
}

TEST_F(ConsolePlacementTest, ATextThatFitsOnARowMovesToTheNextRow) {
  console_.PrintText("Cannot Find ");  // the cursor is at column 13
  const std::string path(70, 'p');
  console_.PrintText(path);
  EXPECT_EQ(Row(1), "Cannot Find");
  EXPECT_EQ(Row(2), path);
  ExpectCursor(2, 71);
}

TEST_F(ConsolePlacementTest, ATextLongerThanTheWidthStartsWhereTheCursorIsAndWraps) {
  console_.PrintText("Cannot Find ");
  std::string path;
  for (int i = 0; i < 100; ++i) path += static_cast<char>('a' + i % 26);
  console_.PrintText(path);
  EXPECT_EQ(Row(1), "Cannot Find " + path.substr(0, 68));
  EXPECT_EQ(Row(2), path.substr(68));
  ExpectCursor(2, 33);
}

TEST_F(ConsolePlacementTest, ATextThatJustFitsStaysOnTheRow) {
  console_.PlaceCursor(1, 71, kAt);
  console_.PrintText("0123456789");  // columns 71 to 80
  EXPECT_EQ(Row(1), std::string(70, ' ') + "0123456789");
  ExpectCursor(2, 1);
  console_.PrintText("");  // an empty text writes nothing
  ExpectCursor(2, 1);
}

TEST_F(ConsolePlacementTest, ANumberThatDoesNotFitMovesToTheNextRowLikeAText) {
  console_.PlaceCursor(3, 76, kAt);
  console_.PrintNumber(1234, kAt);  // " 1234 " needs six cells
  EXPECT_EQ(Row(3), "");
  EXPECT_EQ(Row(4), " 1234");
  ExpectCursor(4, 7);
  console_.PlaceCursor(5, 75, kAt);
  console_.PrintNumber(-1234, kAt);  // "-1234 " fits exactly
  EXPECT_EQ(Row(5), std::string(74, ' ') + "-1234");
}

TEST_F(ConsolePlacementTest, TheLastCellOfTheScreenDoesNotScrollUntilMoreIsWritten) {
  NumberRows();
  FillToTheLastCell();
  EXPECT_EQ(Row(1), "row 1");
  EXPECT_EQ(Row(25), "row 25" + std::string(71, ' ') + "abc");
  ExpectCursor(25, 80);
}

TEST_F(ConsolePlacementTest, WhileWrapIsPendingATextCountsFromColumnZero) {
  NumberRows();
  FillToTheLastCell();
  // From column 80, "de" would not fit and get a line end first (two scrolls); from column 0 it
  // is written at once, with the one scroll of the pending wrap.
  console_.PrintText("de");
  EXPECT_EQ(Row(1), "row 2");
  EXPECT_EQ(Row(24), "row 25" + std::string(71, ' ') + "abc");
  EXPECT_EQ(Row(25), "de");
  ExpectCursor(25, 3);
}

TEST_F(ConsolePlacementTest, WhileWrapIsPendingATextOfTheFullWidthIsOneScroll) {
  NumberRows();
  FillToTheLastCell();
  console_.PrintText(std::string(80, 'w'));
  EXPECT_EQ(Row(1), "row 2");
  EXPECT_EQ(Row(25), std::string(80, 'w'));
  EXPECT_TRUE(Screen().WrapPending());
}

TEST_F(ConsolePlacementTest, EndLineWhileWrapIsPendingScrollsTwice) {
  NumberRows();
  FillToTheLastCell();
  console_.EndLine();
  EXPECT_EQ(Row(1), "row 3");
  EXPECT_EQ(Row(23), "row 25" + std::string(71, ' ') + "abc");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "");
  ExpectCursor(25, 1);
}

TEST_F(ConsolePlacementTest, TheQuestionMarkOfInputTextWhileWrapIsPending) {
  NumberRows();
  FillToTheLastCell();
  rig_.terminal.QueueInput("Y\r");
  EXPECT_EQ(console_.InputText(), "Y");
  // "? " scrolled once and went to column 1; Enter on row 25 scrolled once more.
  EXPECT_EQ(Row(1), "row 3");
  EXPECT_EQ(Row(23), "row 25" + std::string(71, ' ') + "abc");
  EXPECT_EQ(Row(24), "? Y");
  EXPECT_EQ(Row(25), "");
}

TEST_F(ConsolePlacementTest, PlaceCursorAndClearScreenEndWrapPending) {
  FillToTheLastCell();
  console_.PlaceCursor(25, 1, kAt);
  EXPECT_FALSE(Screen().WrapPending());
  console_.PrintText("x");
  EXPECT_EQ(Row(25), "x" + std::string(76, ' ') + "abc");

  FillToTheLastCell();
  console_.ClearScreen();
  EXPECT_FALSE(Screen().WrapPending());
  ExpectCursor(1, 1);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(row), "");
}

TEST_F(ConsolePlacementTest, PlaceCursorOffTheScreenFailsWith5AndKeepsTheCursor) {
  console_.PlaceCursor(7, 9, kAt);
  struct Cell {
    std::int16_t row;
    std::int16_t column;
  };
  for (const Cell& cell : {Cell{0, 1}, Cell{26, 1}, Cell{1, 0}, Cell{1, 81}, Cell{-1, 1},
                           Cell{-32768, -32768}, Cell{32767, 1}}) {
    SCOPED_TRACE(std::to_string(cell.row) + "," + std::to_string(cell.column));
    EXPECT_EQ(FailureCodeOf([&] { console_.PlaceCursor(cell.row, cell.column, kAt); }), 5);
    ExpectCursor(7, 9);
  }
  EXPECT_EQ(FailureCodeOf([&] { console_.PlaceCursor(25, 1, kAt); }), std::nullopt);
  ExpectCursor(25, 1);
  EXPECT_EQ(FailureCodeOf([&] { console_.PlaceCursor(1, 80, kAt); }), std::nullopt);
  ExpectCursor(1, 80);
}

TEST_F(ConsolePlacementTest, PrintNumberOfANumberThatCannotBeShownFailsWith6) {
  try {
    console_.PrintNumber(std::numeric_limits<float>::infinity(), kAt);
    FAIL() << "no failure";
  } catch (const FailureRaised& failure) {
    EXPECT_EQ(failure.code, 6);
    EXPECT_EQ(failure.position, kAt.value);
  }
  ExpectCursor(1, 1);
}

TEST_F(ConsolePlacementTest, TheFailureReportGoesBelowTheOutputAfterAnEmptyRow) {
  console_.PrintText("Step 5");
  console_.EndLine();
  console_.ShowFailureReport(53, 410);
  EXPECT_EQ(Row(1), "Step 5");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "Error 53 at pgm-ctr: 410");
  ExpectCursor(3, 25);  // behind the position, no line end

  console_.ShowFailureReport(6, std::nullopt);
  EXPECT_EQ(Row(4), "Error 6");
  ExpectCursor(4, 8);
}

TEST(ConsoleFailureReportTest, IsWrittenWithoutThePlacementRuleOrABreakCheck) {
  ConsoleRig rig;
  Console& console = rig.Start({16, 5});
  console.ClearScreen();
  rig.break_request.Set();
  console.ShowFailureReport(57, 450);
  // " at pgm-ctr:" is not moved to a row of its own: it runs on from column 9 and wraps.
  EXPECT_EQ(TrimmedRow(rig.Screen(), 2), "Error 57 at pgm-");
  EXPECT_EQ(TrimmedRow(rig.Screen(), 3), "ctr: 450");
  EXPECT_TRUE(rig.break_request.Pending());
}

}  // namespace
}  // namespace ospush7
