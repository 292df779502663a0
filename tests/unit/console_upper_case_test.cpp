#include <gtest/gtest.h>

#include <map>
#include <string>

#include "console/upper_case.h"

namespace ospush7 {
namespace {

TEST(UpperCaseTest, CapitalisesLettersAndTheSevenCodePageLetters) {
  EXPECT_EQ(UpperCase("y"), "Y");
  EXPECT_EQ(UpperCase("abc xyz"), "ABC XYZ");
  EXPECT_EQ(UpperCase("\x84\x94\x81\x82\xA4\x86\x87"), "\x8E\x99\x9A\x90\xA5\x8F\x80");
  EXPECT_EQ(UpperCase(""), "");
}

TEST(UpperCaseTest, LeavesEveryOtherByteAlone) {
  const std::map<int, int> capitals = {{0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
                                       {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80}};
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const std::string in(1, static_cast<char>(code));
    int expected = code;
    if (code >= 'a' && code <= 'z') expected = code - 0x20;
    if (const auto it = capitals.find(code); it != capitals.end()) expected = it->second;
    EXPECT_EQ(UpperCase(in), std::string(1, static_cast<char>(expected)));
  }
  // A zero byte inside the text keeps the length.
  EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(ExactComparisonTest, SameLengthAndSameBytes) {
  const std::string n = "N";
  EXPECT_NE(n, "N ");
  EXPECT_NE(n, "n");
  EXPECT_EQ(UpperCase("n"), n);
}

}  // namespace
}  // namespace ospush7
