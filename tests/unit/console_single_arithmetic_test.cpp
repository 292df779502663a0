#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "console/single_arithmetic.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using testing::FailureCodeOf;

constexpr ProgramPosition kAt{455};

TEST(SingleArithmeticTest, SumsOfWholeNumbersAreExactUpTo2To24) {
  EXPECT_EQ(StoreSingle(0.0 + 3.0, kAt), 3.0F);
  EXPECT_EQ(StoreSingle(16777215.0 + 1.0, kAt), 16777216.0F);
  // Beyond 2^24 adding 1 rounds back to the same value (a tie, to even).
  const float top = 16777216.0F;
  EXPECT_EQ(StoreSingle(static_cast<double>(top) + 1.0, kAt), top);
  EXPECT_EQ(StoreSingle(16777218.0 + 1.0, kAt), 16777220.0F);  // tie to even goes up here
}

TEST(SingleArithmeticTest, RoundsOnceToNearest) {
  // A 32-bit count minus 1, rounded once: 2^25 + 3 - 1 = 2^25 + 2 is a tie between 2^25 and
  // 2^25 + 4, going to even (2^25 + 4 would be odd in the last place).
  EXPECT_EQ(StoreSingle(33554435.0 - 1.0, kAt), 33554432.0F);
  EXPECT_EQ(StoreSingle(33554437.0 - 1.0, kAt), 33554436.0F);
  EXPECT_EQ(StoreSingle(-1.0, kAt), -1.0F);
}

TEST(SingleArithmeticTest, AResultTooLargeFailsWith6) {
  const double largest = std::numeric_limits<float>::max();
  EXPECT_EQ(StoreSingle(largest, kAt), std::numeric_limits<float>::max());
  // Still rounds to the largest single.
  EXPECT_EQ(StoreSingle(largest + 1e30, kAt), std::numeric_limits<float>::max());
  EXPECT_EQ(StoreSingle(-(largest + 1e30), kAt), -std::numeric_limits<float>::max());
  for (const double too_large :
       {0x1.ffffffp127, 0x1p128, -0x1p128, 1e300, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(too_large);
    EXPECT_EQ(FailureCodeOf([&] { StoreSingle(too_large, kAt); }), 6);
  }
}

TEST(SingleArithmeticTest, RowNumbersRoundTiesToEven) {
  struct Case {
    float value;
    int row;
  };
  for (const Case& c : {Case{14.0F, 14}, Case{2.5F, 2}, Case{3.5F, 4}, Case{-2.5F, -2},
                        Case{2.4F, 2}, Case{2.6F, 3}, Case{32767.0F, 32767}, Case{32767.4F, 32767},
                        Case{-32768.0F, -32768}, Case{-32768.5F, -32768}, Case{0.5F, 0}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RowNumberOf(c.value, kAt), c.row);
  }
}

TEST(SingleArithmeticTest, RowNumbersOutsideSixteenBitsFailWith6) {
  for (const float value :
       {32767.5F, 32768.0F, -32769.0F, 1e10F, -1e10F, std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FailureCodeOf([&] { RowNumberOf(value, kAt); }), 6);
  }
}

}  // namespace
}  // namespace ospush7
