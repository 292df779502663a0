#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/screen_grid.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using testing::TrimmedRow;

constexpr ScreenSize kSmall{10, 4};

// Writes one distinct letter per row so scrolls can be followed.
void FillRows(ScreenGrid& grid) {
  for (int row = 1; row <= grid.Size().rows; ++row) {
    grid.MoveCursor(row, 1);
    grid.Write(std::string(1, static_cast<char>('A' + row - 1)));
  }
}

TEST(ScreenGridTest, WritesStoreEveryByteAsOneCellWithAttribute7) {
  ScreenGrid grid(kSmall);
  grid.Clear();
  const std::string bytes{'\r', '\n', '\t', '\a', '\0', '\x1b', '\xff'};
  grid.Write(bytes);
  EXPECT_EQ(grid.RowText(1).substr(0, bytes.size()), bytes);
  for (int column = 1; column <= static_cast<int>(bytes.size()); ++column) {
    EXPECT_EQ(grid.At(1, column).attribute, 7);
  }
  EXPECT_EQ(grid.Row(), 1);
  EXPECT_EQ(grid.Column(), 8);
}

TEST(ScreenGridTest, WrapsAfterTheLastColumnOfARowAboveTheLast) {
  ScreenGrid grid(kSmall);
  grid.Write("0123456789ab");
  EXPECT_EQ(grid.RowText(1), "0123456789");
  EXPECT_EQ(TrimmedRow(grid, 2), "ab");
  EXPECT_EQ(grid.Row(), 2);
  EXPECT_EQ(grid.Column(), 3);
  EXPECT_FALSE(grid.WrapPending());
}

TEST(ScreenGridTest, LastCellOfTheScreenLeavesWrapPendingWithoutScrolling) {
  ScreenGrid grid(kSmall);
  FillRows(grid);
  grid.MoveCursor(4, 8);
  grid.Write("xyz");
  EXPECT_TRUE(grid.WrapPending());
  EXPECT_EQ(grid.Row(), 4);
  EXPECT_EQ(grid.Column(), 10);
  EXPECT_EQ(TrimmedRow(grid, 1), "A");
  EXPECT_EQ(grid.RowText(4), "D      xyz");

  // The next character scrolls first and lands in column 1 of the opened row.
  grid.Write("q");
  EXPECT_FALSE(grid.WrapPending());
  EXPECT_EQ(TrimmedRow(grid, 1), "B");
  EXPECT_EQ(grid.RowText(3), "D      xyz");
  EXPECT_EQ(TrimmedRow(grid, 4), "q");
  EXPECT_EQ(grid.Column(), 2);
}

TEST(ScreenGridTest, AWriteRunningPastTheLastCellScrollsWithinTheWrite) {
  ScreenGrid grid(kSmall);
  FillRows(grid);
  grid.MoveCursor(4, 9);
  grid.Write("xyz");
  EXPECT_FALSE(grid.WrapPending());
  EXPECT_EQ(TrimmedRow(grid, 1), "B");
  EXPECT_EQ(grid.RowText(3), "D       xy");
  EXPECT_EQ(TrimmedRow(grid, 4), "z");
}

TEST(ScreenGridTest, EndLineMovesDownAndScrollsOnlyOnTheLastRow) {
  ScreenGrid grid(kSmall);
  FillRows(grid);
  grid.MoveCursor(2, 5);
  grid.EndLine();
  EXPECT_EQ(grid.Row(), 3);
  EXPECT_EQ(grid.Column(), 1);
  EXPECT_EQ(TrimmedRow(grid, 1), "A");

  grid.MoveCursor(4, 5);
  grid.EndLine();
  EXPECT_EQ(grid.Row(), 4);
  EXPECT_EQ(grid.Column(), 1);
  EXPECT_EQ(TrimmedRow(grid, 1), "B");
  EXPECT_EQ(TrimmedRow(grid, 3), "D");
  EXPECT_EQ(TrimmedRow(grid, 4), "");
}

TEST(ScreenGridTest, EndLineWhileWrapIsPendingScrollsTwice) {
  ScreenGrid grid(kSmall);
  FillRows(grid);
  grid.MoveCursor(4, 10);
  grid.Write("z");
  ASSERT_TRUE(grid.WrapPending());
  grid.EndLine();
  EXPECT_FALSE(grid.WrapPending());
  EXPECT_EQ(TrimmedRow(grid, 1), "C");
  EXPECT_EQ(grid.RowText(2), "D        z");
  EXPECT_EQ(TrimmedRow(grid, 3), "");
  EXPECT_EQ(TrimmedRow(grid, 4), "");
  EXPECT_EQ(grid.Row(), 4);
  EXPECT_EQ(grid.Column(), 1);
}

TEST(ScreenGridTest, ClearAndMoveCursorEndWrapPending) {
  ScreenGrid grid(kSmall);
  grid.MoveCursor(4, 10);
  grid.Write("z");
  ASSERT_TRUE(grid.WrapPending());
  ASSERT_TRUE(grid.MoveCursor(4, 1));
  EXPECT_FALSE(grid.WrapPending());
  grid.Write("a");  // no scroll: written over the row's first cell
  EXPECT_EQ(grid.RowText(4), "a        z");

  grid.MoveCursor(4, 10);
  grid.Write("z");
  grid.Clear();
  EXPECT_FALSE(grid.WrapPending());
  EXPECT_EQ(grid.Row(), 1);
  EXPECT_EQ(grid.Column(), 1);
  for (int row = 1; row <= kSmall.rows; ++row) EXPECT_EQ(TrimmedRow(grid, row), "");
}

TEST(ScreenGridTest, MoveCursorRefusesCellsOffTheGrid) {
  ScreenGrid grid(kSmall);
  grid.MoveCursor(2, 3);
  for (const auto& [row, column] : {std::pair{0, 1}, {5, 1}, {1, 0}, {1, 11}, {-1, -1}}) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
    EXPECT_FALSE(grid.MoveCursor(row, column));
    EXPECT_EQ(grid.Row(), 2);
    EXPECT_EQ(grid.Column(), 3);
  }
  EXPECT_TRUE(grid.MoveCursor(4, 10));
  EXPECT_TRUE(grid.MoveCursor(1, 1));
}

TEST(ScreenGridTest, StepBackBlanksTheCellBeforeTheCursorAcrossRowStarts) {
  ScreenGrid grid(kSmall);
  grid.Write("0123456789ab");
  ASSERT_TRUE(grid.StepBack());
  ASSERT_TRUE(grid.StepBack());
  EXPECT_EQ(grid.Row(), 2);
  EXPECT_EQ(grid.Column(), 1);
  ASSERT_TRUE(grid.StepBack());
  EXPECT_EQ(grid.Row(), 1);
  EXPECT_EQ(grid.Column(), 10);
  EXPECT_EQ(grid.RowText(1), "012345678 ");
  EXPECT_EQ(TrimmedRow(grid, 2), "");

  grid.MoveCursor(1, 1);
  EXPECT_FALSE(grid.StepBack());
  EXPECT_EQ(grid.RowText(1), "012345678 ");
}

TEST(ScreenGridTest, StepBackWhileWrapIsPendingBlanksTheLastCell) {
  ScreenGrid grid(kSmall);
  grid.MoveCursor(4, 9);
  grid.Write("yz");
  ASSERT_TRUE(grid.WrapPending());
  ASSERT_TRUE(grid.StepBack());
  EXPECT_FALSE(grid.WrapPending());
  EXPECT_EQ(grid.Row(), 4);
  EXPECT_EQ(grid.Column(), 10);
  EXPECT_EQ(grid.RowText(4), "        y ");
}

TEST(ScreenGridTest, DamageHoldsChangedCellsAndScrolls) {
  ScreenGrid grid(kSmall);
  grid.Clear();
  ScreenGrid::Damage cleared = grid.TakeDamage();
  EXPECT_EQ(cleared.scrolled_rows, 0);
  EXPECT_EQ(std::count(cleared.changed.begin(), cleared.changed.end(), true), 40);
  EXPECT_FALSE(grid.HasDamage());

  grid.Write("ab");
  grid.MoveCursor(1, 1);
  grid.Write("a");  // the same character again is no change
  ScreenGrid::Damage written = grid.TakeDamage();
  EXPECT_EQ(std::count(written.changed.begin(), written.changed.end(), true), 2);
  EXPECT_TRUE(written.changed[0]);
  EXPECT_TRUE(written.changed[1]);

  // A change made before a scroll moves up with its row.
  grid.MoveCursor(3, 5);
  grid.Write("x");
  grid.MoveCursor(4, 1);
  grid.EndLine();
  ASSERT_TRUE(grid.HasDamage());
  ScreenGrid::Damage scrolled = grid.TakeDamage();
  EXPECT_EQ(scrolled.scrolled_rows, 1);
  EXPECT_EQ(std::count(scrolled.changed.begin(), scrolled.changed.end(), true), 1);
  EXPECT_TRUE(scrolled.changed[1 * 10 + 4]);

  // Any number of scrolls beyond the height counts as the height.
  for (int i = 0; i < 9; ++i) grid.EndLine();
  EXPECT_EQ(grid.TakeDamage().scrolled_rows, 4);
}

}  // namespace
}  // namespace ospush7
