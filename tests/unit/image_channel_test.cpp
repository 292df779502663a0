#include "transfer/image_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/program_end.h"
#include "tests/doubles/fake_image_files.h"
#include "transfer/positions.h"

namespace ospush7 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr ProgramPosition kAt{410};

// The failure code an action raised, or nothing when it raised none.
std::optional<int> FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FailureRaised& failure) {
    EXPECT_EQ(failure.position, kAt.value);
    return failure.code;
  }
  return std::nullopt;
}

// Everything the copy loop would send.
Bytes Drain(ImageChannel& channel) {
  Bytes sent;
  while (!channel.ImageAtEnd(kAt)) sent += static_cast<char>(channel.ImageRead());
  return sent;
}

Bytes Counting(std::size_t size) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i)
    bytes += static_cast<char>(i % 256 == 0x1A ? 0x1B : i % 256);
  return bytes;
}

TEST(ImageChannelTest, ReadsBlocksOf128UpToTheFirst1AOrTheEnd) {
  Bytes mib = Counting(1 << 20);
  mib[10] = 0x1A;
  Bytes first_1a = Counting(300);
  first_1a[0] = 0x1A;
  Bytes last_1a = Counting(256);
  last_1a[255] = 0x1A;
  const Bytes every_value_but_1a = [] {
    Bytes bytes;
    for (int value = 0; value < 256; ++value) {
      if (value != 0x1A) bytes += static_cast<char>(value);
    }
    return bytes;
  }();

  struct Case {
    const char* name;
    Bytes content;
    std::vector<std::size_t> reads;
    Bytes sent;
  };
  const std::vector<Case> cases = {
      {"128 bytes", Counting(128), {128, 0}, Counting(128)},
      {"129 bytes", Counting(129), {128, 1, 0}, Counting(129)},
      {"empty", "", {0, 0}, ""},
      {"one byte", "A", {1, 0}, "A"},
      {"first byte 1A", first_1a, {128}, ""},
      {"1 MiB, 1A at byte 10", mib, {128}, mib.substr(0, 10)},
      {"1A only at the end", last_1a, {128, 128}, last_1a.substr(0, 255)},
      {"every other value unchanged", every_value_but_1a, {128, 127, 0}, every_value_but_1a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImageFiles files;
    files.AddFile("OS.IMG", c.content);
    ImageChannel channel(files);
    channel.ImageOpen("OS.IMG", kAt);
    EXPECT_EQ(Drain(channel), c.sent);
    EXPECT_THAT(files.reads, ElementsAreArray(c.reads));
  }
}

TEST(ImageChannelTest, ReadsAtTheOffsetsOfTheBlocks) {
  FakeImageFiles files;
  files.AddFile("OS.IMG", Counting(300));
  ImageChannel channel(files);
  channel.ImageOpen("OS.IMG", kAt);
  Drain(channel);
  EXPECT_THAT(files.read_offsets, ElementsAre(0u, 128u, 256u, 300u));
}

TEST(ImageChannelTest, LengthCountsEveryByteAndLeavesThePositionAlone) {
  FakeImageFiles files;
  Bytes content = Counting(200);
  content[150] = 0x1A;
  files.AddFile("OS.IMG", content);
  ImageChannel channel(files);
  channel.ImageOpen("OS.IMG", kAt);
  ASSERT_FALSE(channel.ImageAtEnd(kAt));
  EXPECT_EQ(channel.ImageRead(), 0);
  EXPECT_EQ(channel.ImageLength(kAt), 200);
  EXPECT_EQ(Drain(channel), content.substr(1, 149));
}

TEST(ImageChannelTest, LengthIsThe32BitLengthOfTheFileSystem) {
  FakeImageFiles files;
  files.AddFile("BIG.IMG", "x");
  ImageChannel channel(files);
  channel.ImageOpen("BIG.IMG", kAt);
  for (const auto& [reported, shown] : std::vector<std::pair<std::int64_t, std::int32_t>>{
           {33'554'446, 33'554'446}, {0x7FFF'FFFF, 0x7FFF'FFFF}, {0x8000'0000LL, INT32_MIN}}) {
    files.File("BIG.IMG").length = reported;
    EXPECT_EQ(channel.ImageLength(kAt), shown);
  }
}

TEST(ImageChannelTest, WildcardsAreRefusedBeforeTheFileSystemIsAsked) {
  for (const char* path : {"*.BIN", "OS.IM?", "/work/*/OS.IMG"}) {
    SCOPED_TRACE(path);
    FakeImageFiles files;
    files.AddFile(path, "x");
    ImageChannel channel(files);
    EXPECT_EQ(FailureOf([&] { channel.ImageOpen(path, kAt); }), 64);
    EXPECT_TRUE(files.opened.empty());
    EXPECT_FALSE(channel.IsOpen());
  }
}

TEST(ImageChannelTest, RefusedOpensMapToTheirFailureCodes) {
  struct Case {
    const char* name;
    ImageFiles::OpenError error;
    int code;
  };
  const std::vector<Case> cases = {
      {"ENOENT in an existing folder", {.error_number = ENOENT, .parent_exists = true}, 53},
      {"ENOENT, folder missing", {.error_number = ENOENT, .parent_exists = false}, 76},
      {"ENOTDIR", {.error_number = ENOTDIR}, 76},
      {"EACCES", {.error_number = EACCES}, 75},
      {"EPERM", {.error_number = EPERM}, 75},
      {"EISDIR", {.error_number = EISDIR}, 75},
      {"ELOOP", {.error_number = ELOOP}, 75},
      {"ENAMETOOLONG", {.error_number = ENAMETOOLONG}, 75},
      {"unlisted EROFS", {.error_number = EROFS}, 75},
      {"not a regular file", {.error_number = 0, .not_regular = true}, 75},
      {"EMFILE", {.error_number = EMFILE}, 67},
      {"ENFILE", {.error_number = ENFILE}, 67},
      {"ETXTBSY", {.error_number = ETXTBSY}, 70},
      {"EAGAIN", {.error_number = EAGAIN}, 70},
      {"EWOULDBLOCK", {.error_number = EWOULDBLOCK}, 70},
      {"EIO", {.error_number = EIO}, 72},
      {"ENOMEDIUM", {.error_number = kErrorNoMedium}, 71},
      {"ENXIO", {.error_number = ENXIO}, 68},
      {"ENODEV", {.error_number = ENODEV}, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImageFiles files;
    files.RefuseOpen("OS.IMG", c.error);
    ImageChannel channel(files);
    EXPECT_EQ(FailureOf([&] { channel.ImageOpen("OS.IMG", kAt); }), c.code);
    EXPECT_FALSE(channel.IsOpen());
  }
}

// The cause for standard error: the host's own words where it has them, else the text of the
// error number; the path with its backslashes.
TEST(ImageChannelTest, ARefusedOpenIsToldInTheHostsWords) {
  struct Case {
    ImageFiles::OpenError error;
    const char* cause;
  };
  const Case cases[] = {
      {{.error_number = EACCES, .cause = "Access is denied (Windows error 5)"},
       "the image D:\\img\\OS.IMG: Access is denied (Windows error 5)"},
      {{.error_number = EACCES}, "the image D:\\img\\OS.IMG: Permission denied"},
      {{.error_number = 0, .not_regular = true}, "the image D:\\img\\OS.IMG: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    FakeImageFiles files;
    files.RefuseOpen("D:\\img\\OS.IMG", c.error);
    ImageChannel channel(files);
    try {
      channel.ImageOpen("D:\\img\\OS.IMG", kAt);
      ADD_FAILURE() << "opened";
    } catch (const FailureRaised& failure) {
      EXPECT_EQ(failure.cause, c.cause);
    }
  }
}

TEST(ImageChannelTest, FaultsWhileMeasuringOrReadingMapToTheirFailureCodes) {
  const std::vector<std::pair<int, int>> cases = {
      {EIO, 72},    {kErrorNoMedium, 71}, {EBADF, 51}, {EINVAL, 51},
      {EFAULT, 51}, {ENOSPC, 57},         {EPIPE, 57}, {ENOMEM, 57},
  };
  for (const auto& [error_number, code] : cases) {
    SCOPED_TRACE(error_number);
    FakeImageFiles files;
    files.AddFile("LEN.IMG", Counting(10));
    files.File("LEN.IMG").length_error = error_number;
    files.AddFile("FIRST.IMG", Counting(10));
    files.File("FIRST.IMG").read_error = error_number;
    files.AddFile("SECOND.IMG", Counting(200));
    files.File("SECOND.IMG").read_error = error_number;
    files.File("SECOND.IMG").fail_read_number = 1;

    ImageChannel length(files);
    length.ImageOpen("LEN.IMG", kAt);
    EXPECT_EQ(FailureOf([&] { length.ImageLength(kAt); }), code);

    // A failed first read leaves the channel open, so the end of the program closes it.
    ImageChannel first(files);
    EXPECT_EQ(FailureOf([&] { first.ImageOpen("FIRST.IMG", kAt); }), code);
    EXPECT_TRUE(first.IsOpen());

    ImageChannel second(files);
    second.ImageOpen("SECOND.IMG", kAt);
    EXPECT_EQ(FailureOf([&] { Drain(second); }), code);
  }
}

TEST(ImageChannelTest, CloseReleasesTheFileAndClosingAgainDoesNothing) {
  FakeImageFiles files;
  files.AddFile("OS.IMG", "abc");
  ImageChannel channel(files);
  EXPECT_FALSE(channel.IsOpen());
  channel.ImageClose();
  channel.ImageOpen("OS.IMG", kAt);
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(files.open_files, 1);
  channel.ImageClose();
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(files.open_files, 0);
  channel.ImageClose();
  EXPECT_EQ(files.open_files, 0);
}

TEST(ImageChannelTest, DestroyingAnOpenChannelClosesTheFile) {
  FakeImageFiles files;
  files.AddFile("OS.IMG", "abc");
  {
    ImageChannel channel(files);
    channel.ImageOpen("OS.IMG", kAt);
  }
  EXPECT_EQ(files.open_files, 0);
}

}  // namespace
}  // namespace ospush7
