/*
 * Checks a nine-byte request at three levels: the bytes as built, a text fitted to the field, and
 * the sending on channel 1. Both sending tests open the port before they send. One reads the
 * writes and the event text from fakes; the other runs the channel table over a fake line and
 * compares what went over the wire.
 */
#include "serial/update_mode_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial_channel_table.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_event_log.h"
#include "tests/doubles/fake_serial_device.h"
#include "tests/doubles/fake_serial_ports.h"
#include "tests/screen_texts.h"

namespace ospush7 {
namespace {

using screen_texts::kRequest;
constexpr ProgramPosition kAt{340};

TEST(UpdateModeRequestTest, TheNineBytes) {
  EXPECT_EQ(BuildUpdateModeRequest(), kRequest);
}

TEST(UpdateModeRequestTest, RequestFieldCutsOrPadsToNineBytes) {
  struct Case {
    Bytes text;
    Bytes field;
  };
  // Lengths 8, 9, 10 and 0: the first gets one blank, the second passes unchanged, the third loses
  // its trailing 0x0A, and the empty text becomes nine blanks. The explicit lengths keep a leading
  // NUL from ending the literal.
  const Case cases[] = {
      {Bytes("\x00\x01\x0D\x0A\x1A\xFF\x00\x7C", 8), Bytes("\x00\x01\x0D\x0A\x1A\xFF\x00\x7C ", 9)},
      {kRequest, kRequest},
      {kRequest + "\x0A", kRequest},
      {"", "         "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(RequestField(c.text), c.field);
  }
}

TEST(UpdateModeRequestTest, SentAsOneWriteOnChannelOneAndTold) {
  FakeSerialPorts ports;
  testing::FakeEventLog log;
  ports.PortOpen("COM1:9600,O,8,1,RS,CS,DS", 1, kAt);
  SendUpdateModeRequest(ports, BuildUpdateModeRequest(), kAt, log);
  ASSERT_EQ(ports.writes.size(), 1u);
  EXPECT_EQ(ports.writes[0], kRequest);
  EXPECT_EQ(log.events,
            std::vector<std::string>{"update-mode request sent: 01 7C 00 00 00 00 50 00 0D"});
}

// On the line: exactly the nine bytes with DTR on and RTS off, and nothing when not sent.
TEST(UpdateModeRequestTest, TheBytesOnTheWire) {
  for (const bool send : {true, false}) {
    SCOPED_TRACE(send);
    testing::FakeClock clock;
    testing::FakeSerialLine line(clock);
    testing::FakeSerialDevices devices;
    devices.Add("/dev/fake", line);
    SerialChannelTable ports(devices, ComMapping{.com1 = "/dev/fake", .com2 = "/dev/none"}, clock);
    ports.PortOpen("COM1:9600,O,8,1,RS,CS,DS", 1, kAt);
    NoEventLog log;
    if (send) SendUpdateModeRequest(ports, BuildUpdateModeRequest(), kAt, log);
    // Checked in both passes while the port is open, so these levels come from the opening and do
    // not depend on the request.
    EXPECT_TRUE(line.dtr());
    EXPECT_FALSE(line.rts());
    ports.PortClose(1);
    EXPECT_EQ(line.Wire(), send ? kRequest : Bytes());
  }
}

}  // namespace
}  // namespace ospush7
