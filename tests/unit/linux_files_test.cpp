#include "host/linux/linux_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include "invocation/look_up_file.h"

namespace ospush7 {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using Kind = FileLookup::Kind;

// A fresh directory holding one of each kind of entry; removed afterwards.
class LinuxFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ospush7-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Write("OS.IMG", "image bytes");
    Write(".hidden", "h");
    Write("locked", "secret");
    ASSERT_EQ(chmod(Path("locked").c_str(), 0), 0);
    fs::create_directory(dir_ / "sub");
    Write("sub/A.BIN", "a");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "OS.IMG", dir_ / "link");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
    fs::create_symlink("/dev/zero", dir_ / "zero");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  LinuxFileLookup lookup_;
  LinuxImageFiles images_;
};

TEST_F(LinuxFilesTest, KindFollowsLinksAndNeverOpensTheEntry) {
  struct Case {
    std::string path;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {Path("OS.IMG"), Kind::kOrdinary},
      {Path("locked"), Kind::kOrdinary},
      {Path("link"), Kind::kOrdinary},
      {Path("sub"), Kind::kDirectory},
      {Path("fifo"), Kind::kOther},
      {Path("zero"), Kind::kOther},
      {"/dev/zero", Kind::kOther},
      {Path("dangling"), Kind::kMissing},
      {Path("missing"), Kind::kMissing},
      {Path("OS.IMG/x"), Kind::kMissing},
      {"", Kind::kMissing},
      {Path("OS.IMG") + std::string(1, '\0'), Kind::kMissing},
      {std::string(5000, 'a'), Kind::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 100));
    EXPECT_EQ(lookup_.KindOf(c.path), c.kind);
  }
}

TEST_F(LinuxFilesTest, ListsNamesWithoutDotEntries) {
  EXPECT_THAT(lookup_.ListDirectory(Path("sub") + "/"), UnorderedElementsAre("A.BIN"));
  EXPECT_THAT(lookup_.ListDirectory(Path("sub")), UnorderedElementsAre("A.BIN"));
  EXPECT_TRUE(lookup_.ListDirectory(Path("missing")).empty());
  EXPECT_TRUE(lookup_.ListDirectory(Path("fifo")).empty());
  EXPECT_EQ(lookup_.ListDirectory(dir_.string()).size(), 8u);
}

// Runs a test body in another current directory and goes back afterwards.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST_F(LinuxFilesTest, CurrentDirectoryAndRelativePaths) {
  {
    InDirectory here(dir_);
    EXPECT_EQ(lookup_.CurrentDirectory(), fs::canonical(dir_).string());
    EXPECT_THAT(lookup_.ListDirectory(""), testing::Contains("OS.IMG"));
    EXPECT_EQ(lookup_.KindOf("OS.IMG"), Kind::kOrdinary);
  }
  {
    InDirectory root("/");
    EXPECT_EQ(lookup_.CurrentDirectory(), "/");
  }
  {
    // A current directory that was removed: getcwd() fails.
    fs::create_directory(dir_ / "doomed");
    InDirectory doomed(dir_ / "doomed");
    fs::remove(dir_ / "doomed");
    EXPECT_EQ(lookup_.CurrentDirectory(), std::nullopt);
  }
}

TEST_F(LinuxFilesTest, LookUpFindsOnlyOrdinaryVisibleFiles) {
  const std::string d = dir_.string();
  struct Case {
    std::string path;
    Bytes found;
  };
  const std::vector<Case> cases = {
      {d + "/OS.IMG", "OS.IMG"}, {d + "/link", "link"},  {d + "/locked", "locked"},
      {d + "/*.IMG", "OS.IMG"},  {d + "/sub/", "A.BIN"}, {d + "//sub//A.BIN", "A.BIN"},
      {d + "/.hidden", ""},      {d + "/.h*", ""},       {d + "/fifo", ""},
      {d + "/fi?o", ""},         {d + "/zero", ""},      {"/dev/zero", ""},
      {d + "/sub", ""},          {d + "/dangling", ""},  {d + "/s*/A.BIN", ""},
      {d + "/[O]S.IMG", ""},     {"/nowhere/*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LookUpFile(lookup_, c.path), c.found);
  }
}

std::string ReadAll(ImageFile& file) {
  std::string bytes;
  std::array<std::uint8_t, 128> block{};
  for (std::uint64_t offset = 0;;) {
    const auto got = file.ReadAt(offset, block);
    EXPECT_TRUE(std::holds_alternative<std::size_t>(got));
    const std::size_t count = std::get<std::size_t>(got);
    if (count == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(block.data()), count);
    offset += count;
  }
}

TEST_F(LinuxFilesTest, OpensARegularFileReadsAtOffsetsAndMeasuresIt) {
  auto opened = images_.Open(Path("OS.IMG"));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ImageFile>>(opened));
  ImageFile& file = *std::get<std::unique_ptr<ImageFile>>(opened);
  EXPECT_EQ(ReadAll(file), "image bytes");
  std::array<std::uint8_t, 128> block{};
  EXPECT_EQ(std::get<std::size_t>(file.ReadAt(6, block)), 5u);
  EXPECT_EQ(std::get<std::int64_t>(file.Length()), 11);
}

TEST_F(LinuxFilesTest, RefusesWhatIsNotARegularFileWithoutReadingIt) {
  // A writer keeps bytes waiting in the FIFO; they must still be there afterwards.
  const int writer = open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "xyz", 3), 3);

  for (const std::string& path :
       {Path("fifo"), std::string("/dev/zero"), Path("zero"), Path("sub"), Path("sub") + "/"}) {
    SCOPED_TRACE(path);
    auto opened = images_.Open(path);
    ASSERT_TRUE(std::holds_alternative<ImageFiles::OpenError>(opened));
    EXPECT_TRUE(std::get<ImageFiles::OpenError>(opened).not_regular);
  }

  char waiting[4] = {};
  EXPECT_EQ(read(writer, waiting, sizeof waiting), 3);
  close(writer);
}

TEST_F(LinuxFilesTest, RefusedOpensCarryTheirErrno) {
  struct Case {
    std::string path;
    int error_number;
    bool parent_exists;
  };
  const std::vector<Case> cases = {
      {Path("missing"), ENOENT, true},
      {Path("nowhere/missing"), ENOENT, false},
      {Path("dangling"), ENOENT, true},
      {Path("OS.IMG/x"), ENOTDIR, true},
      {dir_.string() + "/" + std::string(300, 'n'), ENAMETOOLONG, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = images_.Open(c.path);
    ASSERT_TRUE(std::holds_alternative<ImageFiles::OpenError>(opened));
    const auto& error = std::get<ImageFiles::OpenError>(opened);
    EXPECT_EQ(error.error_number, c.error_number);
    EXPECT_FALSE(error.not_regular);
    if (c.error_number == ENOENT) {
      EXPECT_EQ(error.parent_exists, c.parent_exists);
    }
  }
}

TEST_F(LinuxFilesTest, UnreadableFileIsRefusedUnlessRoot) {
  auto opened = images_.Open(Path("locked"));
  if (geteuid() == 0) {
    // Root reads mode 000 files; the refusal is covered where the program runs as nobody.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ImageFile>>(opened));
    EXPECT_EQ(ReadAll(*std::get<std::unique_ptr<ImageFile>>(opened)), "secret");
  } else {
    ASSERT_TRUE(std::holds_alternative<ImageFiles::OpenError>(opened));
    EXPECT_EQ(std::get<ImageFiles::OpenError>(opened).error_number, EACCES);
  }
}

}  // namespace
}  // namespace ospush7
