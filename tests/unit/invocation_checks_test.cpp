#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "invocation/invocation.h"
#include "invocation/judge_invocation.h"
#include "tests/doubles/fake_file_lookup.h"

namespace ospush7 {
namespace {

using ::testing::ElementsAre;
using Verdict = InvocationVerdict;

struct JudgeCase {
  const char* name;
  std::vector<Bytes> files;  // ordinary files; relative ones below the current directory
  Bytes tail;
  Verdict verdict;
  Bytes port_argument;
  Bytes image_path;
};

TEST(JudgeInvocationTest, SplitsLooksUpOnceMoreAndThenJudges) {
  const std::vector<JudgeCase> cases = {
      {"empty tail, an ordinary file here", {"OS.IMG"}, "", Verdict::kUsage, "", "/work/"},
      {"empty tail, no file here", {}, "", Verdict::kCannotFind, "", "/work/"},
      {"found as typed", {"OS.IMG"}, "2 OS.IMG", Verdict::kProceed, "2 ", "OS.IMG"},
      {"port 1", {"OS.IMG"}, "1 OS.IMG", Verdict::kProceed, "1 ", "OS.IMG"},
      {"lower case keeps its case",
       {"NAME.BIN"},
       "2 name.bin",
       Verdict::kCannotFind,
       "2 ",
       "/work/name.bin"},
      {"other digit, image missing", {}, "3 OS.IMG", Verdict::kCannotFind, "3 ", "/work/OS.IMG"},
      {"other digit, image there", {"OS.IMG"}, "3 OS.IMG", Verdict::kUsage, "3 ", "OS.IMG"},
      {"digit forgotten", {"IMAGE.BIN"}, "IMAGE.BIN", Verdict::kCannotFind, "IM", "/work/AGE.BIN"},
      {"digit forgotten, AGE.BIN there",
       {"AGE.BIN"},
       "IMAGE.BIN",
       Verdict::kUsage,
       "IM",
       "AGE.BIN"},
      {"no blank after the digit", {"MAGE.BIN"}, "1IMAGE.BIN", Verdict::kUsage, "1I", "MAGE.BIN"},
      {"no blank, MAGE.BIN missing",
       {"IMAGE.BIN"},
       "1IMAGE.BIN",
       Verdict::kCannotFind,
       "1I",
       "/work/MAGE.BIN"},
      {"only the digit, a file here", {"OS.IMG"}, "1", Verdict::kUsage, "1", "/work/"},
      {"only the digit, no file", {}, "1", Verdict::kCannotFind, "1", "/work/"},
      {"digit and blank: the whole folder", {"OS.IMG"}, "1 ", Verdict::kProceed, "1 ", "/work/"},
      {"two blanks, looked up unchanged",
       {" OS.IMG"},
       "1  OS.IMG",
       Verdict::kProceed,
       "1 ",
       " OS.IMG"},
      {"two blanks, only OS.IMG there",
       {"OS.IMG"},
       "1  OS.IMG",
       Verdict::kCannotFind,
       "1 ",
       "/work/ OS.IMG"},
      {"trailing blank stays", {"OS.IMG "}, "2 OS.IMG ", Verdict::kProceed, "2 ", "OS.IMG "},
      {"wildcard kept", {"A.BIN"}, "2 *.BIN", Verdict::kProceed, "2 ", "*.BIN"},
      {"wildcard, nothing matches",
       {"A.IMG"},
       "2 *.BIN",
       Verdict::kCannotFind,
       "2 ",
       "/work/*.BIN"},
      {"folder with a file", {"os/A.BIN"}, "2 os/", Verdict::kProceed, "2 ", "os/"},
      {"hidden file", {".OS.IMG"}, "2 .OS.IMG", Verdict::kCannotFind, "2 ", "/work/.OS.IMG"},
      {"absolute, found", {"/img/os.bin"}, "2 /img/os.bin", Verdict::kProceed, "2 ", "/img/os.bin"},
      {"tab is no blank", {"\tOS.IMG"}, "2 \tOS.IMG", Verdict::kProceed, "2 ", "\tOS.IMG"},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileLookup files("/work");
    for (const Bytes& file : c.files) files.AddFile(file);
    const InvocationCheck check = JudgeInvocation(files, c.tail);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.invocation.port_argument, c.port_argument);
    EXPECT_EQ(check.invocation.image_path, c.image_path);
  }
}

TEST(JudgeInvocationTest, FoundAsTypedIsNotRetried) {
  FakeFileLookup files("/work");
  files.AddFile("OS.IMG");
  JudgeInvocation(files, "2 OS.IMG");
  EXPECT_THAT(files.kind_queries, ElementsAre("OS.IMG"));
}

TEST(JudgeInvocationTest, AbsolutePathIsShownWithTheCurrentDirectoryButNeverLookedUpAgain) {
  FakeFileLookup files("/home/op");
  // The file that "/home/op" + "/" + "/img/os.bin" would name: it must not be found.
  files.AddFile("/home/op/img/os.bin");
  const InvocationCheck check = JudgeInvocation(files, "2 /img/os.bin");
  EXPECT_EQ(check.verdict, Verdict::kCannotFind);
  EXPECT_EQ(check.invocation.image_path, "/home/op//img/os.bin");
  EXPECT_THAT(files.kind_queries, ElementsAre("/img/os.bin"));
  EXPECT_TRUE(files.list_queries.empty());
}

TEST(JudgeInvocationTest, RelativePathIsRetriedWithTheCurrentDirectoryInFront) {
  FakeFileLookup files("/work/tools");
  JudgeInvocation(files, "2 name.bin");
  EXPECT_THAT(files.kind_queries, ElementsAre("name.bin", "/work/tools/name.bin"));
}

TEST(JudgeInvocationTest, DirectoryFifoAndDeviceNeverMatch) {
  for (const char* tail : {"2 adir", "2 fifo", "2 /dev/zero", "2 a*"}) {
    SCOPED_TRACE(tail);
    FakeFileLookup files("/work");
    files.AddDirectory("adir");
    files.AddOther("fifo");
    files.AddOther("/dev/zero");
    files.AddOther("afifo");
    EXPECT_EQ(JudgeInvocation(files, tail).verdict, Verdict::kCannotFind);
  }
}

TEST(JudgeInvocationTest, CurrentDirectoryUnknownGivesDot) {
  FakeFileLookup files(std::nullopt);
  files.AddFile("/elsewhere/x");
  const InvocationCheck check = JudgeInvocation(files, "2 x");
  EXPECT_EQ(check.verdict, Verdict::kCannotFind);
  EXPECT_EQ(check.invocation.image_path, "./x");
  EXPECT_EQ(JudgeInvocation(files, "").invocation.image_path, "./");
}

TEST(JudgeInvocationTest, AtTheRootTheRetryHoldsTwoSlashes) {
  FakeFileLookup files("/");
  EXPECT_EQ(JudgeInvocation(files, "2 name").invocation.image_path, "//name");

  // "//" stands for the root: an empty tail there finds the root's files.
  files.AddFile("/boot.img");
  const InvocationCheck check = JudgeInvocation(files, "");
  EXPECT_EQ(check.verdict, Verdict::kUsage);
  EXPECT_EQ(check.invocation.image_path, "//");
}

TEST(CommandTailFromTest, JoinsWithSingleBlanksAndDropsLeadingBlanksOnly) {
  struct Case {
    std::vector<const char*> argv;
    Bytes tail;
  };
  const std::vector<Case> cases = {
      {{"ospush7"}, ""},
      {{"ospush7", "1", "OS.IMG"}, "1 OS.IMG"},
      {{"ospush7", "2", "my os.img"}, "2 my os.img"},
      {{"ospush7", " ", "  1", "a  b "}, "1 a  b "},
      {{"ospush7", "", "1", "x"}, "1 x"},
      {{"ospush7", "\t1", "x"}, "\t1 x"},
      {{"ospush7", "   "}, ""},
      {{"ospush7", "1", "", ""}, "1  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(CommandTailFrom(static_cast<int>(c.argv.size()), c.argv.data()), c.tail);
  }
}

TEST(ChoosePortDeviceTest, DigitAndBlankChooseTheDeviceString) {
  EXPECT_EQ(ChoosePortDevice("1 "), "COM1:9600,O,8,1,RS,CS,DS");
  EXPECT_EQ(ChoosePortDevice("2 "), "COM2:9600,O,8,1,RS,CS,DS");
}

}  // namespace
}  // namespace ospush7
