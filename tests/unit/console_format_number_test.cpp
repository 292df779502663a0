/*
 * Checks how a single-precision value becomes the text that is printed: a sign place, at most
 * seven significant digits and a trailing blank. Most tests pass value and text pairs to
 * ExpectTexts, which calls FormatNumber and labels a mismatch with the value from Describe. The
 * tables cover rounding and the change to the exponent form, and the remaining tests take negative
 * zero, values without a text and a sweep of whole numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>

#include "console/format_number.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using testing::FailureCodeOf;

constexpr ProgramPosition kAt{465};

struct NumberCase {
  float value;
  const char* text;
};

// Nine significant digits tell any two different single-precision values apart, so the trace
// identifies the exact input.
std::string Describe(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

void ExpectTexts(std::initializer_list<NumberCase> cases) {
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(Describe(c.value));
    EXPECT_EQ(FormatNumber(c.value, kAt), c.text);
  }
}

TEST(FormatNumberTest, Table) {
  ExpectTexts({
      {0.0F, " 0 "},
      {13.0F, " 13 "},
      {-1.0F, "-1 "},
      {1234.5F, " 1234.5 "},
      {0.5F, " .5 "},
      {0.05F, " .05 "},
      {9999999.0F, " 9999999 "},
      {10000000.0F, " 1E+7 "},
      {12345678.0F, " 1.234568E+7 "},
      {16777216.0F, " 1.677722E+7 "},
      {0.00000001F, " 1E-8 "},
  });
}

TEST(FormatNumberTest, TheEighthDigitRoundsHalfUp) {
  // Both values are exact in single precision and end in a 5 at the 8th digit: rounding half to
  // even would give 1234568 and 123456.2.
  ExpectTexts({
      {1234568.5F, " 1234569 "},
      {123456.25F, " 123456.3 "},
      {-1234568.5F, "-1234569 "},
      {1234567.25F, " 1234567 "},
      // A carry out of the first digit raises the exponent: 0.01 is 9.99999977...E-3 in single
      // precision, 1E+11 is 99999997952.
      {0.01F, " .01 "},
      {99999997952.0F, " 1E+11 "},
      {0.99999994F, " .9999999 "},
  });
}

// -0.0F compares equal to zero, so the sign has to come from a comparison and not from the sign
// bit.
TEST(FormatNumberTest, NegativeZeroHasTheBlankSign) {
  EXPECT_EQ(FormatNumber(-0.0F, kAt), " 0 ");
}

// The limit for fractions counts places after the point: 0.0000001 needs seven and stays plain,
// 0.00000012 would need eight and becomes 1.2E-7.
TEST(FormatNumberTest, SwitchesToTheExponentFormPastSevenDigits) {
  ExpectTexts({
      {-9999999.0F, "-9999999 "},
      {-10000000.0F, "-1E+7 "},
      {1000000.0F, " 1000000 "},
      {100000000.0F, " 1E+8 "},
      {123456789.0F, " 1.234568E+8 "},
      {1.5e20F, " 1.5E+20 "},
      {std::numeric_limits<float>::max(), " 3.402823E+38 "},
      // Fractions: a point and at most seven digits after it, else the exponent form.
      {0.1F, " .1 "},
      {0.0000001F, " .0000001 "},
      {0.00000012F, " 1.2E-7 "},
      {0.00000125F, " 1.25E-6 "},
      {0.000001F, " .000001 "},
      {1.25F, " 1.25 "},
      {123.4567F, " 123.4567 "},
      {0.1234567F, " .1234567 "},
      {-0.5F, "-.5 "},
      {1e-30F, " 1E-30 "},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
  });
}

// The same values take two paths: FormatNumber fails with code 6, NumberText returns an empty
// optional.
TEST(FormatNumberTest, ValuesThatCannotBeShownFailWith6) {
  for (const float value :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(Describe(value));
    EXPECT_EQ(FailureCodeOf([&] { FormatNumber(value, kAt); }), 6);
    EXPECT_FALSE(NumberText(value).has_value());
  }
}

// Samples in steps of 7919, from 0 to 9993778. Single precision holds whole numbers exactly up to
// 16777216, so the casts lose nothing.
TEST(FormatNumberTest, EveryWholeNumberUpToSevenDigitsIsShownInFull) {
  for (int value = 0; value <= 9999999; value += 7919) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FormatNumber(static_cast<float>(value), kAt), " " + std::to_string(value) + " ");
    // The integer -0 is plain 0, so zero expects the blank sign here as well.
    EXPECT_EQ(FormatNumber(static_cast<float>(-value), kAt),
              (value == 0 ? " " : "-") + std::to_string(value) + " ");
  }
}

}  // namespace
}  // namespace ospush7
