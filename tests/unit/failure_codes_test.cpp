#include "base/failure_codes.h"

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace ospush7 {
namespace {

// The README's failure table: rows "| code | positions | meaning |".
std::set<int> CodesInReadme() {
  std::ifstream readme(OSPUSH7_SOURCE_DIR "/README.md");
  const std::regex row(R"(^\| (\d+) \| [0-9, ]*\| )");
  std::set<int> codes;
  std::smatch match;
  for (std::string line; std::getline(readme, line);) {
    if (std::regex_search(line, match, row)) codes.insert(std::stoi(match[1]));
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
