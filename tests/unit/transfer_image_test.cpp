/*
 * Runs the image transfer against fake files, serial port, sound, clock and terminal, and checks
 * the bytes sent, the screen rows, the order of closing and the way a run ends. Most tests let
 * DownloadRig's Download play a whole run from the operator's keys; those that must change the
 * fakes after the dialogue call Dialogue and then Transfer. Hooks on the fakes sample the screen
 * during a write, tone or close, which shows the order of steps that the final screen hides.
 * CountRig skips the dialogue and starts the copy loop at a chosen count.
 */
#include "transfer/transfer_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/doubles/fake_screen.h"
#include "tests/unit/transfer_test_rig.h"
#include "transfer/copy_image.h"
#include "transfer/positions.h"

namespace ospush7::transfer_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLongPath = "N\r\r\r";  // N at step (2), Enter at (3) and (4)
constexpr const char* kShortPath = "\r\r";

// n bytes counting up, without 0x1A.
Bytes Counting(std::size_t n) {
  Bytes bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<char>(i % 251);
    // A 0x1A would end the copy early, so 0x1B takes its place; with i = 26 and i = 27 the same
    // byte therefore comes twice in a row.
    bytes += value == 0x1A ? '\x1B' : value;
  }
  return bytes;
}

// The long-path screen down to the step (6) line, with the step (5) line for OS.IMG.
std::vector<std::string> LongPathUpToStep6() {
  // Element 0 is screen row 1. The thirteen entries put step (6) on row 13, so the progress line
  // belongs on row 14.
  return {"",
          kStep1,
          kStep1PowerCycle,
          "",
          Answered(kStep2, "N"),
          "",
          Answered(kStep3),
          "",
          Answered(kStep4),
          "",
          "(5) Opening OS.IMG.",
          "",
          kStep6};
}

struct ImageCase {
  const char* name;
  Bytes image;
  Bytes sent;
  std::string last_line;  // on row 14, empty when no byte went out
  int step7_row;
};

TEST(TransferImageTest, SendsUpToTheFirst1AAndShowsTheLastCount) {
  Bytes ends_with_1a = Counting(999) + '\x1A';
  Bytes thousand = Counting(1000);
  // The total shown is the file length minus one, whether or not the file ends in 0x1A: 999 bytes
  // and a 0x1A give 999 of 999, but 1000 bytes without one give 1000 of 999. The literals are
  // split after \x1A because the letters a to f that follow would otherwise be read as more hex
  // digits.
  const std::vector<ImageCase> cases = {
      {"empty", "", "", "", 15},
      {"first byte 0x1A",
       "\x1A"
       "abc",
       "", "", 15},
      {"0x1A inside",
       "abc\x1A"
       "def",
       "abc", "    Loaded  3  of  6  Bytes", 16},
      {"0x1A only at the end", ends_with_1a, Counting(999), "    Loaded  999  of  999  Bytes", 16},
      {"no 0x1A", thousand, thousand, "    Loaded  1000  of  999  Bytes", 16},
      {"one byte", "\xFF", "\xFF", "    Loaded  1  of  0  Bytes", 16},
      {"bytes that mean something elsewhere", Bytes("\x00\x0A\x0D\x13\xFF\x11", 6),
       Bytes("\x00\x0A\x0D\x13\xFF\x11", 6), "    Loaded  6  of  5  Bytes", 16},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig rig;
    EXPECT_EQ(rig.Download(kLongPath, c.image), "finished");
    EXPECT_EQ(rig.ImageBytesSent(), c.sent);
    std::vector<std::string> expected = LongPathUpToStep6();
    expected.push_back(c.last_line);
    // With the row 14 entry the list has 14 elements. For step7_row 15 it keeps that length, and
    // for 16 it gains one empty row, so the push_back below lands on the expected row.
    expected.resize(static_cast<std::size_t>(c.step7_row - 1));
    expected.push_back(kStep7);
    ExpectGrid(rig.Screen(), expected);
    EXPECT_EQ(rig.Screen().Row(), c.step7_row + 1);
    // Both tones and both closes happen even when no byte went out.
    EXPECT_EQ(rig.sound.tone_starts.size(), 2u);
    EXPECT_FALSE(rig.ports.is_open);
    EXPECT_FALSE(rig.image->IsOpen());
  }
}

TEST(TransferImageTest, ShortPathLeavesAnEmptyRowAboveTheProgressLine) {
  // This path has no step (4), so step (6) is on row 11 and the progress line on row 13. On the
  // long path the two are on adjoining rows, 13 and 14.
  DownloadRig rig;
  ASSERT_EQ(rig.Download(kShortPath, "abc"), "finished");
  ExpectGrid(rig.Screen(),
             {"", kStep1, kStep1PowerCycle, "", Answered(kStep2), "", Answered(kStep3), "",
              "(5) Opening OS.IMG.", "", kStep6, "", "    Loaded  3  of  2  Bytes", "", kStep7});
  EXPECT_EQ(rig.ImageBytesSent(), "abc");
}

TEST(TransferImageTest, ProgressLineIsRedrawnInPlaceAfterEveryByte) {
  DownloadRig rig;
  std::vector<std::string> row14_at_write;
  std::vector<std::string> row15_at_write;
  // The hook runs before the line for the current byte is drawn, so write n shows the count n - 1.
  // The final count, 1001, can only be read after the run.
  rig.ports.after_write = [&](FakeSerialPorts&) {
    row14_at_write.push_back(Trimmed(rig.Screen(), 14));
    row15_at_write.push_back(Trimmed(rig.Screen(), 15));
  };
  ASSERT_EQ(rig.Download(kLongPath, Counting(1001)), "finished");
  // Write 0 is the request; write 1 the first image byte, sent before any line is drawn.
  ASSERT_EQ(row14_at_write.size(), 1002u);
  EXPECT_EQ(row14_at_write[1], "");
  EXPECT_EQ(row14_at_write[2], "    Loaded  1  of  1000  Bytes");
  EXPECT_EQ(row14_at_write[1001], "    Loaded  1000  of  1000  Bytes");
  EXPECT_EQ(Trimmed(rig.Screen(), 14), "    Loaded  1001  of  1000  Bytes");
  EXPECT_EQ(row15_at_write, std::vector<std::string>(1002, ""));
}

TEST(TransferImageTest, TotalIsTheLengthMinusOneRoundedOnce) {
  DownloadRig rig;
  // A file of 33,554,446 bytes whose second byte is 0x1A: one byte goes out. 33,554,445 rounds
  // to 33,554,444; rounding the length first would give 33,554,448 and " 3.355445E+7 ".
  rig.images.AddFile("OS.IMG", "A\x1A");
  // Only the reported length is changed; the content stays two bytes long. Single-precision
  // numbers of this size are 4 apart, and 33,554,446 lies midway between two of them, which is why
  // the order of subtracting and rounding shows.
  rig.images.File("OS.IMG").length = 33'554'446;
  ASSERT_EQ(rig.Dialogue(kLongPath), "returned");
  ASSERT_EQ(rig.Transfer(), "finished");
  EXPECT_EQ(Trimmed(rig.Screen(), 14), "    Loaded  1  of  3.355444E+7  Bytes");
  EXPECT_EQ(rig.ImageBytesSent(), "A");
}

// The copy loop from a given count, for counts that a test cannot reach byte by byte.
struct CountRig : DownloadRig {
  std::vector<std::string> row14_at_write;

  // Stands in for the dialogue: the image and the port are simply marked or made open, and no
  // request is written. Write 0 is therefore the first image byte here, not the request. The hook
  // captures this, so a rig must not be copied or moved once built.
  explicit CountRig(Bytes bytes) {
    Start();
    images.AddFile("OS.IMG", std::move(bytes));
    image->ImageOpen("OS.IMG", position::kOpenImage);
    ports.is_open = true;
    ports.after_write = [this](FakeSerialPorts&) { row14_at_write.push_back(screen_row(14)); };
  }
  std::string screen_row(int row) const { return Trimmed(Screen(), row); }
  // Copies the rest of the image with the progress line on row 14 and returns the count reached.
  float CopyFrom(float bytes_sent, float image_size) {
    TransferContext context = Context();
    return CopyImage(context, 14, image_size, bytes_sent);
  }
};

TEST(TransferImageTest, ExponentFormMakesTheLineShorterAndLeavesTheOldEnd) {
  CountRig rig("ab");
  EXPECT_EQ(rig.CopyFrom(9'999'998, 12'345'678), 10'000'000);
  EXPECT_EQ(rig.row14_at_write[1], "    Loaded  9999999  of  1.234568E+7  Bytes");
  // Three characters shorter; the last three of the previous line stay visible.
  EXPECT_EQ(rig.screen_row(14), "    Loaded  1E+7  of  1.234568E+7  Bytestes");
}

TEST(TransferImageTest, CountStopsAt16777216WhileBytesStillGoOut) {
  CountRig rig("abcde");
  // The count goes 16,777,215, then 16,777,216, and stays there for the last three bytes: at 2^24
  // a float can no longer hold the next whole number, so adding 1 rounds back.
  EXPECT_EQ(rig.CopyFrom(16'777'214, 16'777'219), 16'777'216);
  EXPECT_EQ(rig.ports.Written(), "abcde");
  EXPECT_EQ(rig.screen_row(14), "    Loaded  1.677722E+7  of  1.677722E+7  Bytes");

  CountRig at_limit("xyz");
  // Starting at the limit with a total of 0 shows that neither number ends the loop; the image's
  // own end does.
  EXPECT_EQ(at_limit.CopyFrom(16'777'216, 0), 16'777'216);
  EXPECT_EQ(at_limit.ports.Written(), "xyz");
}

TEST(TransferImageTest, EndBeepsTwiceThenClosesPortThenImageThenShowsStep7) {
  DownloadRig rig;
  struct Event {
    std::string what;
    Duration at;
    bool step7_shown;
  };
  std::vector<Event> events;
  const auto record = [&](std::string what) {
    // Row 16 is read at the moment of each event, so a step (7) line drawn too early would be
    // caught although the final screen looks the same.
    events.push_back({std::move(what), rig.clock.Elapsed(), Trimmed(rig.Screen(), 16) == kStep7});
  };
  std::string row14_presented_at_first_tone;
  rig.sound.on_event = [&](std::string_view) {
    record("tone");
    // The event has just been added by record, so a size of 1 means the first tone.
    if (events.size() == 1) {
      // Builds a second screen from the terminal's output so far, to see what had been presented
      // by this moment.
      testing::FakeScreen screen(80, 25);
      screen.Feed(rig.terminal.Written());
      row14_presented_at_first_tone = screen.Row(14);
    }
    rig.clock.Advance(10ms);  // starting a tone takes time; the spacing is kept all the same
  };
  rig.ports.on_event = [&](std::string_view what) {
    if (what == "close") record("port close");
  };
  rig.watched_images.on_close = [&] { record("image close"); };

  ASSERT_EQ(rig.Dialogue(kLongPath), "returned");
  rig.images.AddFile("OS.IMG", "abc");
  ASSERT_EQ(rig.Transfer(), "finished");

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, "tone");
  EXPECT_EQ(events[1].what, "tone");
  EXPECT_EQ(events[2].what, "port close");
  EXPECT_EQ(events[3].what, "image close");
  const Duration start = events[0].at;
  // 8 and 16 ticks are about 439,403.2 and 878,806.4 us, not whole numbers, so times are compared
  // to within 1 us.
  const auto near = [](Duration actual, Duration expected) {
    return actual - expected < 1us && expected - actual < 1us;
  };
  // 8 ticks of the PC clock: 8 x 65536 / 1193182 s.
  EXPECT_TRUE(near(events[1].at - start, 439'403us)) << (events[1].at - start).count();
  // 16 ticks after the first tone: the second tone's 8 ticks are also waited out before the port
  // closes. The 10 ms that each tone costs here must not add up.
  EXPECT_TRUE(near(events[2].at - start, 878'806us)) << (events[2].at - start).count();
  EXPECT_EQ(events[3].at, events[2].at);
  for (const Event& event : events) EXPECT_FALSE(event.step7_shown) << event.what;
  EXPECT_EQ(Trimmed(rig.Screen(), 16), kStep7);
  // The last progress line was on the screen when the first tone sounded.
  EXPECT_EQ(row14_presented_at_first_tone.substr(0, 27), "    Loaded  3  of  2  Bytes");
}

TEST(TransferImageTest, BreakDuringTheTransferStopsAfterTheByteOfThatPass) {
  DownloadRig rig;
  int image_writes = 0;
  rig.ports.after_write = [&](FakeSerialPorts& ports) {
    // The request is also a write and must not be counted. The break is set while 'b' is being
    // written, so 'b' is out but its progress line is not drawn: two bytes sent, count 1.
    if (ports.writes.back() != kRequest && ++image_writes == 2) rig.break_request.Set();
  };
  EXPECT_EQ(rig.Download(kLongPath, "abcdef"), "break");
  EXPECT_EQ(rig.ImageBytesSent(), "ab");
  EXPECT_EQ(Trimmed(rig.Screen(), 14), "    Loaded  1  of  5  Bytes");
  EXPECT_TRUE(rig.sound.tone_starts.empty());
  EXPECT_EQ(Trimmed(rig.Screen(), 16), "");
  // Both channels are still open: the end point closes them.
  EXPECT_TRUE(rig.ports.is_open);
  EXPECT_TRUE(rig.image->IsOpen());
}

TEST(TransferImageTest, BreakDuringTheBeepsClosesBothChannelsWithoutStep7) {
  DownloadRig rig;
  // Set at the first tone, when the whole image is out. Unlike a break in the copy loop, this one
  // still leaves both channels closed.
  rig.sound.on_event = [&](std::string_view) { rig.break_request.Set(); };
  EXPECT_EQ(rig.Download(kLongPath, "abc"), "break");
  EXPECT_EQ(rig.ImageBytesSent(), "abc");
  EXPECT_FALSE(rig.ports.is_open);
  EXPECT_FALSE(rig.image->IsOpen());
  for (int row = 15; row <= 25; ++row) EXPECT_EQ(Trimmed(rig.Screen(), row), "") << row;
}

// One way for the transfer to fail. arrange runs between the dialogue and the transfer; ending
// holds the error number and the position it is reported at; last_row_shown is the text on the row
// just above the cursor.
struct FailureCase {
  const char* name;
  Bytes path;
  std::function<void(DownloadRig&)> arrange;
  std::string ending;
  std::string last_row_shown;
};

TEST(TransferImageTest, FailuresComeFromTheChannels) {
  const std::vector<FailureCase> cases = {
      {"wildcard in the path", "OS*.IMG", [](DownloadRig&) {}, "failure 64 at 410",
       "(5) Opening OS*.IMG."},
      {"file gone", "GONE.IMG", [](DownloadRig&) {}, "failure 53 at 410", "(5) Opening GONE.IMG."},
      {"length unreadable", "OS.IMG",
       [](DownloadRig& rig) {
         rig.images.AddFile("OS.IMG", "abc");
         rig.images.File("OS.IMG").length_error = EIO;
       },
       "failure 72 at 415", "(5) Opening OS.IMG."},
      {"overflow during the dialogue", "OS.IMG",
       [](DownloadRig& rig) {
         rig.images.AddFile("OS.IMG", "abc");
         rig.ports.Receive(std::string(256, 'x'));
         rig.ports.pending_error = 69;
       },
       "failure 69 at 445", kStep6},
      {"line error", "OS.IMG",
       [](DownloadRig& rig) {
         rig.images.AddFile("OS.IMG", "abc");
         rig.ports.Receive("x");
         rig.ports.pending_error = 57;
       },
       "failure 57 at 445", kStep6},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig rig;
    ASSERT_EQ(rig.Dialogue(kLongPath), "returned");
    c.arrange(rig);
    EXPECT_EQ(rig.Transfer(c.path), c.ending);
    // No byte goes out even where the image is readable: an error pending on the port ends the run
    // before the first write.
    EXPECT_EQ(rig.ImageBytesSent(), "");
    const int cursor_row = rig.Screen().Row();
    EXPECT_EQ(Trimmed(rig.Screen(), cursor_row - 1), c.last_row_shown);
    for (int row = cursor_row; row <= 25; ++row) EXPECT_EQ(Trimmed(rig.Screen(), row), "") << row;
  }
}

TEST(TransferImageTest, PortGoneMidwayEndsAfterTheBytesAlreadySent) {
  DownloadRig rig;
  rig.ports.write_failure = 57;
  // Writes are numbered from 0. The line for 'b' is drawn before 'c' is tried, so the count on the
  // screen matches the two bytes sent.
  rig.ports.fail_write_number = 3;  // the request, 'a', 'b', then 'c' fails
  EXPECT_EQ(rig.Download(kLongPath, "abcdef"), "failure 57 at 450");
  EXPECT_EQ(rig.ImageBytesSent(), "ab");
  EXPECT_EQ(Trimmed(rig.Screen(), 14), "    Loaded  2  of  5  Bytes");
  EXPECT_TRUE(rig.sound.tone_starts.empty());
}

TEST(TransferImageTest, LatchedErrorIsNeverSeenWhenNoByteGoesOut) {
  for (const Bytes& image : {Bytes(), Bytes("\x1A"
                                            "abc")}) {
    DownloadRig rig;
    ASSERT_EQ(rig.Dialogue(kLongPath), "returned");
    rig.ports.Receive(std::string(256, 'x'));  // a 300-byte banner: 256 kept, overflow latched
    rig.ports.pending_error = 69;
    rig.images.AddFile("OS.IMG", image);
    EXPECT_EQ(rig.Transfer(), "finished");
    // The port's pending state is asked for only when there is a byte to send, so error 69 stays
    // latched and the run finishes normally.
    EXPECT_EQ(rig.ports.pending_calls, 0);
    EXPECT_EQ(Trimmed(rig.Screen(), 15), kStep7);
  }
}

TEST(TransferImageTest, ScreenDoesNotFollowWrapsOrScrolls) {
  // A path of 69 characters does not fit behind "(5) Opening " and moves to the next row, so
  // step (6) lands one row lower and the progress line overwrites its start.
  {
    DownloadRig rig;
    // 8 + 57 + 4 = 69 characters. With the 12 of "(5) Opening " and the closing dot that makes 82,
    // too many for an 80-column row.
    const Bytes path = "/images/" + std::string(57, 'q') + ".img";
    ASSERT_EQ(path.size(), 69u);
    ASSERT_EQ(rig.Download(kLongPath, "abc", path), "finished");
    std::vector<std::string> expected = LongPathUpToStep6();
    // Keeps rows 1 to 10 and drops the usual step (5) and (6) rows. Step (6) now falls on row 14,
    // where the progress line covers its first 27 characters and leaves the rest.
    expected.resize(10);
    expected.push_back("(5) Opening");
    expected.push_back(path + ".");
    expected.push_back("");
    expected.push_back("    Loaded  3  of  2  Bytes" + std::string(kStep6).substr(27));
    expected.push_back("");
    expected.push_back(kStep7);
    ExpectGrid(rig.Screen(), expected);
  }
  // H = 14: the progress line is on the last row and every line end scrolls the screen.
  {
    DownloadRig rig;
    // With 14 rows each count scrolls up instead of being overwritten, so all three progress lines
    // remain visible.
    rig.Start({80, 14});
    ASSERT_EQ(rig.Download(kLongPath, "abc"), "finished");
    ExpectGrid(rig.Screen(),
               {"", Answered(kStep3), "", Answered(kStep4), "", "(5) Opening OS.IMG.", "", kStep6,
                "    Loaded  1  of  2  Bytes", "    Loaded  2  of  2  Bytes",
                "    Loaded  3  of  2  Bytes", "", kStep7, ""});
  }
  // H = 13: row 14 is off the screen, found once the first byte has gone out.
  {
    DownloadRig rig;
    rig.Start({80, 13});
    EXPECT_EQ(rig.Download(kLongPath, "abc"), "failure 5 at 460");
    EXPECT_EQ(rig.ImageBytesSent(), "a");
    ExpectGrid(rig.Screen(),
               {kStep1, kStep1PowerCycle, "", Answered(kStep2, "N"), "", Answered(kStep3), "",
                Answered(kStep4), "", "(5) Opening OS.IMG.", "", kStep6});
  }
}

}  // namespace
}  // namespace ospush7::transfer_test
