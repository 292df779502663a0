// --help and --version: which command lines ask for them, and the one template of each filled
// with a platform's facts.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/information_request.h"

namespace ospush7 {
namespace {

// use_line has a placeholder of its own, so the check that no help line holds a '{' covers this
// fact too.
constexpr PlatformFacts kFacts{
    .name = "Plan 9",
    .screen = "on the window of the rio terminal that it was started from",
    .break_keys = "Del is Break.",
    .break_ways = "Del, a note",
    .terminal_name = "window",
    .port_kind = "file",
    .com1_default = "/dev/eia0",
    .com2_default = "/dev/eia1",
    .com1_example = "/dev/eia2",
    .manual = "man 1 ospush7",
    .list_does = "list the eia files",
    .list_hint = "",
    .use_line = "ospush7 {device}",
};

// Returns the lines without their newlines. Text after the last newline is not returned but fails
// the check: "a\nb" gives only "a", with start at 2 and the size 3. It is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a newline";
  return lines;
}

// The program name counts as an argument, so a request is exactly two entries with the option
// second, spelled in lower case.
TEST(InformationRequestTest, OnlyTheOptionAloneIsARequest) {
  struct Case {
    std::string name;
    std::vector<Bytes> arguments;
    std::optional<InformationRequest> request;
  };
  const std::vector<Case> cases = {
      {"help", {"ospush7", "--help"}, InformationRequest::kHelp},
      {"version", {"ospush7", "--version"}, InformationRequest::kVersion},
      {"list", {"ospush7", "--list"}, InformationRequest::kList},
      {"nothing", {"ospush7"}, std::nullopt},
      {"no program name either", {}, std::nullopt},
      {"more behind it", {"ospush7", "--help", "x"}, std::nullopt},
      {"an image named so", {"ospush7", "1", "--version"}, std::nullopt},
      {"another case", {"ospush7", "--HELP"}, std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(InformationRequestOf(row.arguments), row.request);
  }
}

TEST(InformationRequestTest, TheHelpIsFilledWithEveryFactAndItsParagraphWrapped) {
  const std::vector<std::string> lines = LinesOf(HelpText(kFacts));
  // Compares whole lines, so indentation, column spacing and the wrapping points are checked along
  // with the words.
  const auto has_line = [&](const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  EXPECT_TRUE(has_line("  OSPUSH7_COM1  the file of COM1 (default /dev/eia0), e.g. /dev/eia2"));
  EXPECT_TRUE(has_line("  OSPUSH7_COM2  the file of COM2 (default /dev/eia1)"));
  EXPECT_TRUE(
      has_line("  1    a failure report, \"Cannot Find\", the failure advice, or no window"));
  EXPECT_TRUE(has_line("  130  Break (Del, a note)"));
  EXPECT_TRUE(has_line("      --list     list the eia files, and exit"));
  EXPECT_TRUE(has_line("Full documentation: man 1 ospush7"));
  // The paragraph breaks at the last blank that fits 80 columns, the words kept in order.
  EXPECT_TRUE(
      has_line("ospush7 asks its questions on the window of the rio terminal that it was started"));
  // The row before this one fills exactly 80 columns, so the limit itself is allowed. This one has
  // 79; " is" would make it 82 and therefore moves to the next row.
  EXPECT_TRUE(
      has_line("from and sends the image at 9600 baud, odd parity, 8 data bits, 1 stop bit. Del"));
  EXPECT_TRUE(has_line("is Break."));
  // No hint: no paragraph and no second empty row before the environment.
  const auto version =
      std::find(lines.begin(), lines.end(), "      --version  output version information and exit");
  // Equality is allowed: the option's row and the two read below would then be the last three.
  ASSERT_LE(version + 3, lines.end());
  EXPECT_EQ(version[1], "");
  EXPECT_EQ(version[2], "Environment:");
  // The limit and the placeholder check hold for every row, including those not compared word for
  // word above.
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), 80u);
    EXPECT_EQ(line.find('{'), std::string::npos);
  }
}

TEST(InformationRequestTest, TheVersionNamesThePlatform) {
  const std::vector<std::string> lines = LinesOf(VersionText(kFacts));
  // Stops the test before lines[0] or lines[1] is read from a shorter text.
  ASSERT_GE(lines.size(), 2u);
  // Leaves the digits after "1." open, so a new minor version does not break the test.
  EXPECT_TRUE(lines[0].starts_with("ospush7 1.")) << lines[0];
  EXPECT_EQ(lines[1],
            "Q7R Operating System Download Utility, after version 1.1 of 5/9/97, for Plan 9.");
}

}  // namespace
}  // namespace ospush7
