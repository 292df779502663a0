#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invocation/look_up_file.h"
#include "tests/doubles/fake_file_lookup.h"

namespace ospush7 {
namespace {

TEST(MatchesPatternTest, OnlyStarAndQuestionMarkAreWild) {
  struct Case {
    Bytes pattern;
    Bytes name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", "a", true},
      {"*", "OS.IMG", true},
      {"*.BIN", "A.BIN", true},
      {"*.BIN", "A.bin", false},  // case matters
      {"*.BIN", "A.BIN.OLD", false},
      {"*.*", "README", false},  // no DOS widening: "." must be there
      {"?", "a", true},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*", "a", true},
      {"**", "x", true},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbc", false},
      {"a*b*c", "abbbc", true},
      {"[ab]", "a", false},  // brackets are literal
      {"[ab]", "[ab]", true},
      {"[!a]*", "[!a]x", true},
      {"a\\*", "a\\x", true},  // a backslash escapes nothing
      {"a\\*", "a*", false},
      {"x:y", "x:y", true},
      {"OS.IMG", "OS.IMG", true},
      {"OS.IMG", "OS.IM", false},
      {Bytes("\xff\x01?", 3), Bytes("\xff\x01z", 3), true},
      {"a*a*a*a*a*a*a*a*a*a*b", Bytes(200, 'a'), false},  // backtracking stays bounded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.name);
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches);
  }
}

class LookUpFileTest : public ::testing::Test {
 protected:
  LookUpFileTest() {
    for (const char* file : {"OS.IMG", "[a]", "a:b", "back\\slash", ".hidden", "os/A.BIN",
                             "os/.B.BIN", "os1/x", "/abs/file", "only-hidden/.x"}) {
      files_.AddFile(file);
    }
    files_.AddDirectory("os/DIR.BIN");
    files_.AddDirectory("empty");
    files_.AddOther("os/FIFO.BIN");
  }
  FakeFileLookup files_{Bytes("/work")};
};

TEST_F(LookUpFileTest, GivesTheBareNameOfTheFirstOrdinaryFileOrNothing) {
  struct Case {
    Bytes path;
    Bytes found;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"OS.IMG", "OS.IMG"},
      {"os.img", ""},
      {"/work/OS.IMG", "OS.IMG"},
      {"/abs/file", "file"},
      {"os/A.BIN", "A.BIN"},
      {"os/*.BIN", "A.BIN"},  // not the directory, the FIFO or the hidden file
      {"os/?.BIN", "A.BIN"},
      {"os/", "A.BIN"},
      {"/work/os/", "A.BIN"},
      {"os/DIR.BIN", ""},
      {"os/FIFO.BIN", ""},
      {"os", ""},
      {"empty/", ""},
      {"only-hidden/", ""},
      {"only-hidden/.x", ""},
      {".hidden", ""},
      {".*", ""},
      {"*hidden", ""},
      {"o*/A.BIN", ""},  // a wildcard in a directory part matches nothing
      {"os?/x", ""},
      {"[a]", "[a]"},
      {"[a", ""},
      {"?a]", "[a]"},
      {"a:b", "a:b"},
      {"back\\slash", "back\\slash"},
      {"nowhere/", ""},
      {"nowhere/*", ""},
      {"OS.IMG/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LookUpFile(files_, c.path), c.found);
  }
}

TEST_F(LookUpFileTest, WithoutWildcardsNoDirectoryIsListed) {
  LookUpFile(files_, "os/A.BIN");
  EXPECT_TRUE(files_.list_queries.empty());
  LookUpFile(files_, "*.IMG");
  ASSERT_EQ(files_.list_queries.size(), 1u);
  EXPECT_EQ(files_.list_queries[0], "");
}

}  // namespace
}  // namespace ospush7
