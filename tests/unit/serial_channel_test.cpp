/*
 * Runs the serial channel table against fake lines and a fake clock, so waits and time-outs pass
 * without real hardware. A test opens a channel with a device string, moves bytes or changes the
 * fake line's state, then checks both sides: what the table returned or which failure code it
 * raised, and what the line recorded. The fixture owns the clock, two lines, the device paths and
 * the table, and the table reaches a line only through a path that was added or refused
 * beforehand. A channel must be open before it is written, asked or read; closing it frees both
 * channel and port for another open.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/program_end.h"
#include "serial/serial_channel_table.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_serial_device.h"

namespace ospush7 {
namespace {

using testing::FakeClock;
using testing::FakeSerialDevices;
using testing::FakeSerialLine;

constexpr char kCom1[] = "COM1:9600,O,8,1,RS,CS,DS";
constexpr char kCom2[] = "COM2:9600,O,8,1,RS,CS,DS";
// Passed to the calls that can fail; FailureOf then checks that the failure carries this same
// position back.
constexpr ProgramPosition kAt{320};

// The failure code an operation ends the program with; 0 when it returns.
int FailureOf(const std::function<void()>& operation) {
  // Only FailureRaised is turned into a code. Any other exception passes through and fails the
  // test, so it cannot be mistaken for an expected failure.
  try {
    operation();
  } catch (const FailureRaised& failure) {
    EXPECT_EQ(failure.position, kAt.value);
    return failure.code;
  }
  return 0;
}

// 256 bytes, which is also exactly what a channel's receive buffer holds; the buffer tests below
// rely on both facts.
Bytes AllByteValues() {
  Bytes bytes;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

class SerialChannelTest : public ::testing::Test {
 public:
  // The member initializers have already built the table when this body runs, with no device added
  // yet. That works because a path is looked up at PortOpen, not when the table is made.
  SerialChannelTest() {
    devices.Add("/dev/fake-com1", com1);
    devices.Add("/dev/fake-com2", com2);
  }

  void Open(const char* device = kCom1) { ports->PortOpen(device, 1, kAt); }
  int Pending() { return ports->PortPending(1, kAt); }
  Bytes Read(int count) { return ports->PortRead(1, count, kAt); }

  FakeClock clock;
  FakeSerialLine com1{clock};
  FakeSerialLine com2{clock};
  FakeSerialDevices devices;
  // Declared last, so it is destroyed first, while the clock, lines and devices it works with
  // still exist. The pointer lets a test end the table early with reset().
  std::unique_ptr<SerialChannelTable> ports = std::make_unique<SerialChannelTable>(
      devices, ComMapping{.com1 = "/dev/fake-com1", .com2 = "/dev/fake-com2"}, clock);
};

TEST_F(SerialChannelTest, OpenProgramsTheLineWithDtrOnAndRtsOffUntilClose) {
  Open();
  EXPECT_TRUE(com1.open);
  ASSERT_EQ(com1.line_formats.size(), 1u);
  EXPECT_EQ(com1.line_formats[0],
            (LineFormat{.baud = 9600, .data_bits = 8, .parity = Parity::kOdd, .stop_bits = 1}));
  EXPECT_EQ(com1.discards, 1);
  ports->PortWrite(1, "\x01\x02\x03", kAt);
  ASSERT_EQ(Pending(), 0);
  // Goes through every state recorded so far, not just the latest, so even a brief change of DTR
  // or RTS would show. It has to run before PortClose, which records DTR off.
  for (const auto& lines : com1.control_lines) {
    EXPECT_TRUE(lines.dtr);
    EXPECT_FALSE(lines.rts);
  }
  ports->PortClose(1);
  EXPECT_FALSE(com1.open);
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(com1.rts());
  EXPECT_EQ(com1.Wire(), "\x01\x02\x03");
  EXPECT_FALSE(com2.open);
}

TEST_F(SerialChannelTest, LowerCaseStringOpensTheSamePort) {
  ports->PortOpen("com2:9600,o,8,1,rs,cs,ds", 1, kAt);
  EXPECT_TRUE(com2.open);
  EXPECT_FALSE(com1.open);
  EXPECT_EQ(com2.line_formats.size(), 1u);
  EXPECT_TRUE(com2.dtr());
  EXPECT_FALSE(com2.rts());
}

// The RS option is what holds RTS off: the same string without it turns RTS on at the open, and
// the close drops it again.
TEST_F(SerialChannelTest, WithoutRsRtsIsOnWhileOpen) {
  Open("COM1:9600,O,8,1,CS,DS");
  EXPECT_TRUE(com1.dtr());
  EXPECT_TRUE(com1.rts());
  ports->PortClose(1);
  EXPECT_FALSE(com1.rts());
}

// The checks keep their order: the string's form, the channel, the port, then the fields.
TEST_F(SerialChannelTest, OpenFailuresInTheirOrder) {
  struct Case {
    const char* name;
    Bytes device;
    std::string com1_path;
    int code;
    bool asked;   // the device was looked for
    bool opened;  // and found
  };
  // Neighbouring rows show which check wins. The bad field "E" gives 68 on a missing port but 64
  // on a port that opens, so fields are judged after the open. "COM1:?" gives 64 on a missing port
  // without any lookup, so the form comes first. Held elsewhere is 55, while a plain refusal is
  // 68.
  const Case cases[] = {
      {"empty", "", "/dev/fake-com1", 64, false, false},
      {"asterisk", "COM1:9600,O,8,1,RS,CS,DS*", "/dev/fake-com1", 64, false, false},
      {"question mark on a missing port", "COM1:?", "/dev/missing", 64, false, false},
      {"port without a mapping", "COM3:9600,O,8,1,RS,CS,DS", "/dev/fake-com1", 68, false, false},
      {"missing port", kCom1, "/dev/missing", 68, true, false},
      {"bad field on a missing port", "COM1:9600,E,8,1", "/dev/missing", 68, true, false},
      {"held by another process", kCom1, "/dev/fake-held", 55, true, false},
      {"refused", kCom1, "/dev/fake-denied", 68, true, false},
      {"bad field", "COM1:9600,E,8,1", "/dev/fake-com1", 64, true, true},
      {"trailing comma", "COM1:9600,O,8,1,RS,CS,DS,", "/dev/fake-com1", 64, true, true},
      {"empty option", "COM1:9600,O,8,1,,RS", "/dev/fake-com1", 64, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialLine line(clock);
    // New devices, line and table for each row, so the counts below start at zero.
    FakeSerialDevices these;
    these.Add("/dev/fake-com1", line);
    these.Refuse("/dev/fake-held", {.error_number = EWOULDBLOCK, .held_elsewhere = true});
    these.Refuse("/dev/fake-denied", {.error_number = EACCES});
    SerialChannelTable table(these, ComMapping{.com1 = c.com1_path, .com2 = "/dev/missing"}, clock);
    EXPECT_EQ(FailureOf([&] { table.PortOpen(c.device, 1, kAt); }), c.code);
    // The opened list also counts paths that were missing or refused; line.opens counts only opens
    // that succeeded.
    EXPECT_EQ(these.opened.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(line.opens, c.opened ? 1 : 0);
    // Nothing was programmed or sent, and nothing stays open.
    EXPECT_FALSE(line.open);
    EXPECT_TRUE(line.line_formats.empty());
    EXPECT_TRUE(line.Wire().empty());
    // A failed open must leave the channel itself closed too, and 52 is the code for using a
    // closed channel.
    EXPECT_EQ(FailureOf([&] { table.PortPending(1, kAt); }), 52);
  }
}

// The cause for standard error: the host's own words where it has them (a Windows user's, with
// where to look), else the text of the error number; the path as it is, backslashes included.
TEST_F(SerialChannelTest, TheRefusalsCauseInTheHostsWords) {
  struct Case {
    const char* name;
    SerialDevices::OpenError error;
    const char* cause;
  };
  const Case cases[] = {
      {"the host's words",
       {.error_number = ENOENT, .cause = "no such port; look in \x1b[2J"},
       "COM1 is \\\\.\\COM9: no such port; look in \\x1B[2J"},
      {"the errno's text",
       {.error_number = ENOENT},
       "COM1 is \\\\.\\COM9: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevices these;
    these.Refuse("\\\\.\\COM9", c.error);
    SerialChannelTable table(these, ComMapping{.com1 = "\\\\.\\COM9", .com2 = "/dev/missing"},
                             clock);
    // Caught here rather than through FailureOf, which hands back only the code and drops the
    // cause.
    try {
      table.PortOpen(kCom1, 1, kAt);
      ADD_FAILURE() << "opened";
    } catch (const FailureRaised& failure) {
      EXPECT_EQ(failure.code, 68);
      EXPECT_EQ(failure.cause, c.cause);
    }
  }
}

// A port that takes the line settings and reads back others is refused at the open, closed again,
// and nothing is sent.
TEST_F(SerialChannelTest, APortThatDoesNotKeepTheLineSettingsIsRefused) {
  struct Case {
    int error;
    const char* cause;
  };
  const Case cases[] = {
      {kErrorLineNotKept,
       "COM1 did not take the line settings (9600 baud, 8 data bits, odd parity, 1 stop bit): it "
       "reads back other settings"},
      {EINVAL,
       "COM1 did not take the line settings (9600 baud, 8 data bits, odd parity, 1 stop bit): "
       "Invalid argument (EINVAL)"},
  };
  // Both rows use the fixture's table and channel 1. The second can reach its own error only if
  // the first refusal released channel and port; otherwise it would end with 55.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    com1.line_error = c.error;
    try {
      Open();
      ADD_FAILURE() << "opened";
    } catch (const FailureRaised& failure) {
      EXPECT_EQ(failure.code, 68);
      EXPECT_EQ(failure.cause, c.cause);
    }
    EXPECT_FALSE(com1.open);
    EXPECT_TRUE(com1.Wire().empty());
  }
}

TEST_F(SerialChannelTest, AnOpenChannelOrPortIsNotOpenedAgain) {
  Open();
  // Three different clashes: a busy channel with a free port, a malformed string on a busy
  // channel, and a free channel with a busy port. The first and last give 55.
  EXPECT_EQ(FailureOf([&] { Open(kCom2); }), 55);
  EXPECT_EQ(FailureOf([&] { Open(""); }), 64);  // the string's form is judged first
  EXPECT_EQ(FailureOf([&] { ports->PortOpen(kCom1, 2, kAt); }), 55);
  EXPECT_FALSE(com2.open);
  EXPECT_EQ(com1.opens, 1);
  ports->PortClose(1);
  Open(kCom2);
  EXPECT_TRUE(com2.open);
}

TEST_F(SerialChannelTest, AChannelThatIsNotOpen) {
  EXPECT_EQ(FailureOf([&] { ports->PortWrite(1, "x", kAt); }), 52);
  EXPECT_EQ(FailureOf([&] { Pending(); }), 52);
  EXPECT_EQ(FailureOf([&] { Read(1); }), 52);
  // Closing a channel that was never opened does nothing, and so does the second of the two closes
  // below: the count of three control line states at the end leaves no room for another.
  ports->PortClose(1);
  Open();
  ports->PortClose(1);
  ports->PortClose(1);
  EXPECT_FALSE(com1.open);
  EXPECT_EQ(FailureOf([&] { Pending(); }), 52);
  EXPECT_EQ(com1.control_lines.size(), 3u);  // the driver's at open, the channel's, closed
}

TEST_F(SerialChannelTest, WritesEveryByteUnchangedAndNothingElse) {
  Open();
  ports->PortWrite(1, "", kAt);
  EXPECT_TRUE(com1.Wire().empty());
  ports->PortWrite(1, AllByteValues(), kAt);
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty.
  ports->PortWrite(1, Bytes("\x00\x0D\x1A", 3), kAt);
  EXPECT_EQ(com1.Wire(), AllByteValues() + Bytes("\x00\x0D\x1A", 3));
  EXPECT_LE(com1.uart.max_in_flight, 2);
}

TEST_F(SerialChannelTest, SingleByteWritesNeverRunAheadOfTheLine) {
  Open();
  // Runs past 255 on purpose: the cast wraps, so 299 is sent as byte 43.
  for (int i = 0; i < 300; ++i) {
    ports->PortWrite(1, Bytes(1, static_cast<char>(i)), kAt);
    Pending();
  }
  EXPECT_LE(com1.uart.max_in_flight, 2);
  // The two limits pull against each other: holding back too long would keep in-flight bytes low
  // but leave the line idle, so it must also be busy for 99 percent of the time.
  EXPECT_GE(com1.uart.Utilisation(), 0.99);
}

TEST_F(SerialChannelTest, NothingReceivedBeforeTheOpenIsDelivered) {
  com1.Receive("early");
  Open();
  EXPECT_EQ(Pending(), 0);
  com1.Receive(Bytes("\x13\x1A\x00", 3));
  // Asked twice because asking must not consume anything; only the reads below lower the count.
  EXPECT_EQ(Pending(), 3);
  EXPECT_EQ(Pending(), 3);
  EXPECT_EQ(Read(1), "\x13");
  EXPECT_EQ(Pending(), 2);
  EXPECT_EQ(Read(2), Bytes("\x1A\x00", 2));
  EXPECT_EQ(Read(0), "");
  EXPECT_EQ(FailureOf([&] { Read(-1); }), 5);
}

TEST_F(SerialChannelTest, BytesComeOutInArrivalOrderAcrossTheRingsEnd) {
  Open();
  const Bytes all = AllByteValues();
  // 200 bytes in and 150 out leave 50. The next 56 + 150 = 206 fill the buffer to exactly 256
  // without loss, and the last read returns 106 old values followed by the 150 that wrapped round.
  com1.Receive(all.substr(0, 200));
  EXPECT_EQ(Read(150), all.substr(0, 150));
  com1.Receive(all.substr(200) + all.substr(0, 150));
  EXPECT_EQ(Pending(), 256);
  EXPECT_EQ(Read(256), all.substr(150, 106) + all.substr(0, 150));
}

TEST_F(SerialChannelTest, AFullBufferLosesTheNewestBytesAndTheNextReadFails) {
  const Bytes all = AllByteValues();
  struct Case {
    const char* name;
    std::function<void(SerialChannelTest&)> arrive;
  };
  const Case cases[] = {
      {"a 257th byte after 256",
       [&](SerialChannelTest& t) {
         t.com1.Receive(all);
         EXPECT_EQ(t.Pending(), 256);
         t.com1.Receive("x");
       }},
      {"300 at once", [&](SerialChannelTest& t) { t.com1.Receive(all + all.substr(0, 44)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with an empty buffer and no remembered loss; on the first row nothing is
    // open and it does nothing.
    ports->PortClose(1);
    Open();
    c.arrive(*this);
    EXPECT_EQ(Pending(), 256);
    EXPECT_EQ(Pending(), 256);
    // The failing read takes no bytes and clears the loss, so the read of 256 after it succeeds
    // and returns the oldest bytes. Pending neither reports the loss nor clears it.
    ASSERT_EQ(FailureOf([&] { Read(1); }), 69);
    EXPECT_EQ(Pending(), 256);
    EXPECT_EQ(Read(256), all);
    EXPECT_EQ(Pending(), 0);
  }
}

// Errors wait for the next PortRead, which reports them even with bytes waiting, and only once.
TEST_F(SerialChannelTest, LineErrorsAreReportedByTheNextRead) {
  struct Case {
    const char* name;
    std::function<void(LineErrorCounts&)> raise;
    int code;
  };
  // A parity error has code 0: it is not reported at all. When a framing error and a lost byte
  // come together, the loss wins with 69, and the framing error is not reported by a later read.
  const Case cases[] = {
      {"framing error", [](LineErrorCounts& c) { ++c.frame; }, 57},
      {"overrun", [](LineErrorCounts& c) { ++c.overrun; }, 57},
      {"parity error", [](LineErrorCounts& c) { ++c.parity; }, 0},
      {"kernel buffer overrun", [](LineErrorCounts& c) { ++c.buf_overrun; }, 69},
      {"framing error, then a byte lost",
       [](LineErrorCounts& c) {
         ++c.frame;
         ++c.buf_overrun;
       },
       69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports->PortClose(1);
    // Counts that are not zero before the open must not matter: only what is added after it is an
    // error of this channel.
    com1.counts = {.frame = 3, .overrun = 2, .parity = 1, .buf_overrun = 4};  // from before
    Open();
    com1.Receive("\xA5");
    c.raise(com1.counts);
    // Neither this write nor the Pending after it may report the error or use it up.
    ports->PortWrite(1, "w", kAt);
    EXPECT_EQ(Pending(), 1);
    if (c.code != 0) {
      EXPECT_EQ(FailureOf([&] { Read(1); }), c.code);
      EXPECT_EQ(Pending(), 1);
    }
    EXPECT_EQ(Read(1), "\xA5");
  }
}

TEST_F(SerialChannelTest, ADriverWithoutCountsReportsNoLineErrors) {
  com1.keeps_counts = false;
  Open();
  com1.Receive("a");
  ++com1.counts.frame;
  EXPECT_EQ(Read(1), "a");
}

TEST_F(SerialChannelTest, AReadWaitsForABytesArrival) {
  Open();
  com1.ReceiveAt(clock.Now() + std::chrono::milliseconds(30), "late");
  EXPECT_EQ(Pending(), 0);
  // Asks for all four bytes while none are there, so the read itself must let the fake clock run
  // on to the arrival at 30 ms.
  EXPECT_EQ(Read(4), "late");
  EXPECT_GE(clock.Elapsed(), std::chrono::milliseconds(30));
}

// A device that went away: receiving stores and reports nothing, the next write fails with 57,
// and closing still drops the lines.
TEST_F(SerialChannelTest, AVanishedDevice) {
  Open();
  com1.Receive("k");
  // Fetches the byte into the channel's buffer while the device still works, which is why it can
  // be read after the device is gone.
  EXPECT_EQ(Pending(), 1);
  com1.read_error = EIO;
  com1.uart.Vanish();
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(Read(1), "k");
  EXPECT_EQ(FailureOf([&] { ports->PortWrite(1, "ab", kAt); }), 57);
  ports->PortClose(1);
  EXPECT_FALSE(com1.open);
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(com1.rts());
}

TEST_F(SerialChannelTest, TheEndOfTheProgramClosesTheChannel) {
  Open();
  com1.uart.Vanish();
  EXPECT_EQ(FailureOf([&] { ports->PortWrite(1, "a", kAt); }), 57);
  // Destroying the table stands for the program's end: with no PortClose after the failed write,
  // the destructor has to close the port and drop both lines.
  ports.reset();
  EXPECT_FALSE(com1.open);
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(com1.rts());
}

TEST_F(SerialChannelTest, RequiredInputLines) {
  using std::chrono::milliseconds;
  com1.input_lines = {.cts = false, .dsr = true};
  // CS100 allows CTS 100 ms to come on. It stays off, so the open fails with 24 after 100 to 110
  // ms on the fake clock.
  EXPECT_EQ(FailureOf([&] { Open("COM1:9600,O,8,1,RS,CS100,DS"); }), 24);
  EXPECT_FALSE(com1.open);
  EXPECT_GE(clock.Elapsed(), milliseconds(100));
  EXPECT_LT(clock.Elapsed(), milliseconds(110));
  EXPECT_TRUE(com1.Wire().empty());

  com1.input_lines = {.cts = true, .dsr = true};
  Open("COM1:9600,O,8,1,RS,CS100,DS50");
  ports->PortWrite(1, "a", kAt);
  // DSR drops after a good open, so the requirement is checked again at each of these writes: "b"
  // fails with 24 and never reaches the wire.
  com1.input_lines = {.cts = true, .dsr = false};
  EXPECT_EQ(FailureOf([&] { ports->PortWrite(1, "b", kAt); }), 24);
  EXPECT_EQ(com1.Wire(), "a");
}

}  // namespace
}  // namespace ospush7
