#include "base/failure_codes.h"

#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace ospush7 {
namespace {

// The README's failure table: rows "| code | positions | meaning |", the positions a list of
// numbers or empty (the exit status table's second column is text).
std::set<int> CodesInReadme() {
  std::ifstream readme(OSPUSH7_SOURCE_DIR "/README.md");
  std::set<int> codes;
  const auto only = [](std::string_view text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
  };
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| ")) continue;
    const std::size_t second = line.find('|', 1);
    const std::size_t third = second == std::string::npos ? second : line.find('|', second + 1);
    if (third == std::string::npos) continue;
    const std::string_view view(line);
    const std::string_view code = view.substr(2, second - 3);
    const std::string_view positions = view.substr(second + 1, third - second - 1);
    if (code.empty() || !only(code, "0123456789") || !only(positions, "0123456789, ")) continue;
    codes.insert(std::stoi(std::string(code)));
  }
  return codes;
}

TEST(FailureCodes, TheReadmeListsExactlyTheCodesOfTheTable) {
  std::set<int> in_table;
  for (const failure::Meaning& meaning : failure::kMeanings) {
    EXPECT_TRUE(in_table.insert(meaning.code).second) << "listed twice: " << meaning.code;
    EXPECT_FALSE(meaning.text.empty()) << meaning.code;
  }
  EXPECT_EQ(CodesInReadme(), in_table);
}

TEST(FailureCodes, MeaningOfACodeNeverRaisedIsEmpty) {
  EXPECT_EQ(failure::MeaningOf(failure::kBufferOverflow), "communication buffer overflow");
  EXPECT_TRUE(failure::MeaningOf(1).empty());
}

}  // namespace
}  // namespace ospush7
