// The size a terminal or console reports, as both hosts make it usable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/terminal_io.h"

namespace ospush7 {
namespace {

// Each side is judged by itself: zero or less becomes 80 columns or 25 rows, and anything above
// 1000 becomes 1000. So 0 by 12 gives 80 by 12, and 65535 by 1001 gives 1000 by 1000.
TEST(ScreenSizeTest, UnknownSidesTakeTheDefaultAndHugeOnesAreCapped) {
  struct Case {
    std::string name;
    // Signed and wide, so that -5 and 65535 reach the function unchanged.
    long columns;
    long rows;
    ScreenSize expected;
  };
  const std::vector<Case> cases = {
      {"as reported", 132, 43, {132, 43}},          {"nothing reported", 0, 0, {80, 25}},
      {"a window with no extent", -5, 0, {80, 25}}, {"one side unknown", 0, 12, {80, 12}},
      {"at the cap", 1000, 1000, {1000, 1000}},     {"above the cap", 65535, 1001, {1000, 1000}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ScreenSize size = ScreenSizeFromReported(row.columns, row.rows);
    EXPECT_EQ(size.columns, row.expected.columns);
    EXPECT_EQ(size.rows, row.expected.rows);
  }
}

}  // namespace
}  // namespace ospush7
