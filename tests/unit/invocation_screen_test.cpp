#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invocation/invocation.h"
#include "tests/doubles/fake_file_lookup.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using testing::ConsoleRig;
using testing::EndReasonOf;

// Runs CheckInvocation on a freshly cleared 80x25 console, as the program starts.
std::optional<EndReason> Check(ConsoleRig& rig, FileLookup& files, BytesView tail) {
  Console& console = rig.Start();
  console.ClearScreen();
  return EndReasonOf([&] { CheckInvocation(console, files, tail); });
}

// The whole grid, each expected row padded to the width.
void ExpectScreen(const ScreenGrid& grid, const std::vector<std::string>& rows) {
  for (int row = 1; row <= grid.Size().rows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    std::string expected = row <= static_cast<int>(rows.size()) ? rows[row - 1] : "";
    expected.resize(grid.Size().columns, ' ');
    EXPECT_EQ(grid.RowText(row), expected);
  }
}

class InvocationScreenTest : public ::testing::Test {
 protected:
  std::optional<EndReason> Check(BytesView tail) { return ospush7::Check(rig_, files_, tail); }
  void ExpectScreen(const std::vector<std::string>& rows) {
    ospush7::ExpectScreen(rig_.Screen(), rows);
  }

  FakeFileLookup files_{Bytes("/work")};
  ConsoleRig rig_;
};

TEST_F(InvocationScreenTest, UsageScreen) {
  files_.AddFile("OS.IMG");
  EXPECT_EQ(Check("3 OS.IMG"), EndReason::kUsage);
  ExpectScreen({"Q7R Operating System Download Utility - Version 1.1 5/9/97", "",
                "OSPUSH7 [COM PORT - 1 OR 2] [OPERATING SYSTEM PATH AND FILENAME]"});
  EXPECT_EQ(rig_.Screen().Row(), 5);
  EXPECT_EQ(rig_.Screen().Column(), 1);
}

TEST_F(InvocationScreenTest, CannotFindShowsTheRetriedPath) {
  EXPECT_EQ(Check("2 name.bin"), EndReason::kFailed);
  ExpectScreen({"Cannot Find /work/name.bin"});
  EXPECT_EQ(rig_.Screen().Row(), 2);
  EXPECT_EQ(rig_.Screen().Column(), 1);
}

TEST_F(InvocationScreenTest, AMissingImageIsReportedBeforeTheArgumentsAreJudged) {
  EXPECT_EQ(Check("9 OS.IMG"), EndReason::kFailed);
  ExpectScreen({"Cannot Find /work/OS.IMG"});
}

TEST_F(InvocationScreenTest, FoundImageLeavesTheScreenEmpty) {
  files_.AddFile("OS.IMG");
  Console& console = rig_.Start();
  console.ClearScreen();
  const Invocation invocation = CheckInvocation(console, files_, "1 OS.IMG");
  EXPECT_EQ(invocation.port_argument, "1 ");
  EXPECT_EQ(invocation.image_path, "OS.IMG");
  ExpectScreen({});
}

TEST_F(InvocationScreenTest, LongRetriedPathsFollowThePlacementRule) {
  // "/work/" is 6 of the path's characters; "Cannot Find " takes columns 1 to 12.
  const auto path_of_length = [](std::size_t length) {
    return "/work/" + std::string(length - 6, 'n');
  };
  struct Case {
    std::size_t length;
    std::vector<std::string> rows;
    int cursor_row;
  };
  const std::string p68 = path_of_length(68), p69 = path_of_length(69), p80 = path_of_length(80),
                    p81 = path_of_length(81), p200 = path_of_length(200);
  const std::vector<Case> cases = {
      {68, {"Cannot Find " + p68}, 3},  // exactly W: the cursor had moved on already
      {69, {"Cannot Find ", p69}, 3},
      {80, {"Cannot Find ", p80}, 4},
      {81, {"Cannot Find " + p81.substr(0, 68), p81.substr(68)}, 3},
      {200, {"Cannot Find " + p200.substr(0, 68), p200.substr(68, 80), p200.substr(148)}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ConsoleRig rig;
    EXPECT_EQ(ospush7::Check(rig, files_, "2 " + path_of_length(c.length).substr(6)),
              EndReason::kFailed);
    ospush7::ExpectScreen(rig.Screen(), c.rows);
    EXPECT_EQ(rig.Screen().Row(), c.cursor_row);
    EXPECT_EQ(rig.Screen().Column(), 1);
  }
}

}  // namespace
}  // namespace ospush7
