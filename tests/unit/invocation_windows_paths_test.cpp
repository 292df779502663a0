// The lookup and its retry with the Windows path rules: backslash or slash, drive letters,
// names of either case.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "invocation/judge_invocation.h"
#include "invocation/look_up_file.h"

namespace ospush7 {
namespace {

Bytes Upper(BytesView text) {
  Bytes upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Answers as a Windows file system would for a few fixed paths (of either case), and records
// what it was asked.
class WindowsLikeFiles final : public FileLookup {
 public:
  PathRules Rules() const override { return kWindowsPaths; }
  Kind KindOf(BytesView path) override {
    kind_queries.emplace_back(path);
    const auto found = kinds.find(Upper(path));
    return found == kinds.end() ? Kind::kMissing : found->second;
  }
  std::vector<Bytes> ListDirectory(BytesView directory) override {
    list_queries.emplace_back(directory);
    const auto found = listings.find(Upper(directory));
    return found == listings.end() ? std::vector<Bytes>{} : found->second;
  }
  std::optional<Bytes> CurrentDirectory() override { return Bytes("C:\\WORK"); }

  std::map<Bytes, Kind> kinds = {
      {"C:\\WORK\\OS.IMG", Kind::kOrdinary}, {"OS.IMG", Kind::kOrdinary},
      {"C:\\OS\\A.BIN", Kind::kOrdinary},    {"C:\\OS\\DIR.BIN", Kind::kOther},
      {"C:/OS/A.BIN", Kind::kOrdinary},      {"C:A.BIN", Kind::kOrdinary},
      {"IMG\\X.BIN", Kind::kOrdinary},
  };
  std::map<Bytes, std::vector<Bytes>> listings = {
      {"C:\\OS\\", {"DIR.BIN", ".B.BIN", "A.BIN"}},
      {"C:/OS/", {"A.BIN"}},
      {"C:", {"A.BIN"}},
      {"", {"OS.IMG"}},
  };
  std::vector<Bytes> kind_queries;
  std::vector<Bytes> list_queries;
};

TEST(WindowsPathsTest, ComponentsSplitAtEitherSeparatorOrAfterTheDrive) {
  struct Case {
    Bytes path;
    Bytes found;
    Bytes listed;  // the directory listed, "-" for none
  };
  const std::vector<Case> cases = {
      {"C:\\OS\\*.BIN", "A.BIN", "C:\\OS\\"},  // not the directory, not the hidden name
      {"c:\\os\\a*.bin", "A.BIN", "c:\\os\\"},
      {"C:\\OS\\", "A.BIN", "C:\\OS\\"},
      {"C:/OS/", "A.BIN", "C:/OS/"},
      {"C:*.BIN", "A.BIN", "C:"},
      {"C:A.BIN", "A.BIN", "-"},
      {"img\\x.bin", "x.bin", "-"},  // the name as typed, as on Linux
      {"o?.IMG", "OS.IMG", ""},
      {"C:\\O*\\A.BIN", "", "-"},  // a wildcard in a directory part matches nothing
      {"C:\\OS\\DIR.BIN", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WindowsLikeFiles files;
    EXPECT_EQ(LookUpFile(files, c.path), c.found);
    if (c.listed == "-") {
      EXPECT_TRUE(files.list_queries.empty());
    } else {
      ASSERT_EQ(files.list_queries.size(), 1u);
      EXPECT_EQ(files.list_queries[0], c.listed);
    }
  }
}

TEST(WindowsPathsTest, TheRetryJoinsWithABackslashAndSkipsRootedPaths) {
  struct Case {
    Bytes tail;
    Bytes shown;
    InvocationVerdict verdict;
    bool retried_lookup;
    bool typed_absolute;  // the notice names the typed path alone
  };
  const std::vector<Case> cases = {
      {"1 NAME.BIN", "C:\\WORK\\NAME.BIN", InvocationVerdict::kCannotFind, true, false},
      {"1 \\OS.IMG", "C:\\WORK\\\\OS.IMG", InvocationVerdict::kCannotFind, false, true},
      {"1 /OS.IMG", "C:\\WORK\\/OS.IMG", InvocationVerdict::kCannotFind, false, true},
      {"1 D:\\OS.IMG", "C:\\WORK\\D:\\OS.IMG", InvocationVerdict::kCannotFind, false, true},
      {"1 d:OS.IMG", "C:\\WORK\\d:OS.IMG", InvocationVerdict::kCannotFind, false, true},
      {"1 os.img", "os.img", InvocationVerdict::kProceed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    WindowsLikeFiles files;
    const InvocationCheck check = JudgeInvocation(files, c.tail);
    EXPECT_EQ(check.invocation.image_path, c.shown);
    EXPECT_EQ(check.verdict, c.verdict);
    bool looked_up_retry = false;
    for (const Bytes& query : files.kind_queries) looked_up_retry |= query.starts_with("C:\\WORK");
    EXPECT_EQ(looked_up_retry, c.retried_lookup);
    EXPECT_EQ(check.typed_absolute, c.typed_absolute);
  }
}

// Answers "an ordinary file" for every path, as wine's FindFirstFileExW does for NUL and CON
// (attributes 0x20), and lists a directory holding device names next to an ordinary name.
class EverythingOrdinary final : public FileLookup {
 public:
  explicit EverythingOrdinary(PathRules rules) : rules_(rules) {}
  PathRules Rules() const override { return rules_; }
  Kind KindOf(BytesView) override { return Kind::kOrdinary; }
  std::vector<Bytes> ListDirectory(BytesView) override { return {"nul.bin", "Com3.bin", "os.bin"}; }
  std::optional<Bytes> CurrentDirectory() override { return Bytes("C:\\WORK"); }

 private:
  PathRules rules_;
};

TEST(WindowsPathsTest, DeviceNamesAreNeverAnImage) {
  struct Row {
    Bytes path;
    bool device;
  };
  const std::vector<Row> rows = {
      {"NUL", true},
      {"nul", true},
      {"CON", true},
      {"PRN", true},
      {"AUX", true},
      {"aux.img", true},
      {"COM1", true},
      {"com9.bin", true},
      {"LPT1", true},
      {"lpt9", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"NUL.tar.gz", true},
      {"CON .bin", true},
      {"CON:", true},
      {"C:\\OS\\NUL", true},
      {"img\\Con.bin", true},
      {"D:nul", true},
      {"C:/os/prn.img", true},
      {"COM0", false},
      {"COM10", false},
      {"LPT", false},
      {"NULL", false},
      {"CONSOLE.BIN", false},
      {"xNUL", false},
      {"NUL\\OS.BIN", false},  // a directory of that name: only the last part
                               // counts
      {"CONIN", false},
      {"os.bin", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const BytesView name = BytesView(row.path).substr(DirectoryLength(row.path, kWindowsPaths));
    EXPECT_EQ(NamesDevice(name), row.device);
    EverythingOrdinary windows(kWindowsPaths);
    EXPECT_EQ(LookUpFile(windows, row.path).empty(), row.device);
    // Under the Linux rules these are names like any other.
    EverythingOrdinary posix(kPosixPaths);
    EXPECT_FALSE(LookUpFile(posix, row.path).empty());
  }
  // A wildcard passes over the device names a directory listing holds.
  EverythingOrdinary windows(kWindowsPaths);
  EXPECT_EQ(LookUpFile(windows, "*.bin"), "os.bin");
  EverythingOrdinary posix(kPosixPaths);
  EXPECT_EQ(LookUpFile(posix, "*.bin"), "nul.bin");
}

TEST(WindowsPathsTest, ADeviceNameEndsInCannotFindBeforeAnyStep) {
  for (const Bytes tail : {"1 NUL", "2 con", "1 C:\\OS\\COM3.BIN"}) {
    SCOPED_TRACE(tail);
    EverythingOrdinary files(kWindowsPaths);
    EXPECT_EQ(JudgeInvocation(files, tail).verdict, InvocationVerdict::kCannotFind);
  }
}

TEST(WindowsPathsTest, CaseBlindMatchingFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(MatchesPattern("os*.img", "OS7.IMG", true));
  EXPECT_FALSE(MatchesPattern("os*.img", "OS7.IMG", false));
  EXPECT_FALSE(MatchesPattern("\x84*", "\x8E", true));  // a umlaut and A umlaut stay apart
}

}  // namespace
}  // namespace ospush7
