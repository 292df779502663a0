// Outside bytes in the diagnostic log and in the line on standard error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_text.h"

namespace ospush7 {
namespace {

// Both functions write control bytes, 0x7F and the high bytes shown as \x and two upper-case hex
// digits. Only the log turns a backslash into \x5C, so there a backslash always begins an escape.
TEST(TextEscapeTest, TheNoticeShowsBackslashesTheLogEscapesThem) {
  struct Row {
    std::string bytes;
    std::string log;
    std::string notice;
  };
  // The last row passes its length, since a plain literal would end at the zero byte.
  const std::vector<Row> rows = {
      {"/tmp/os.bin", "/tmp/os.bin", "/tmp/os.bin"},
      {"C:\\OS\\A.BIN", "C:\\x5COS\\x5CA.BIN", "C:\\OS\\A.BIN"},
      {"\\\\.\\COM9", "\\x5C\\x5C.\\x5CCOM9", "\\\\.\\COM9"},
      {"a\x1b[2Jb", "a\\x1B[2Jb", "a\\x1B[2Jb"},
      {"line\nnext\r", "line\\x0Anext\\x0D", "line\\x0Anext\\x0D"},
      {"\x7f\x9b\xff", "\\x7F\\x9B\\xFF", "\\x7F\\x9B\\xFF"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    EXPECT_EQ(LogText(row.bytes), row.log);
    EXPECT_EQ(NoticeText(row.bytes), row.notice);
  }
}

}  // namespace
}  // namespace ospush7
