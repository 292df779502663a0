#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/program_end.h"
#include "ports/device_kind.h"
#include "ports/long_wait.h"
#include "serial/serial_channel_table.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_serial_device.h"

namespace ospush7 {
namespace {

namespace facts = testing::device_facts;
using testing::FakeClock;
using testing::FakeSerialDevices;
using testing::FakeSerialLine;

constexpr char kCom1[] = "COM1:9600,O,8,1,RS,CS,DS";
constexpr ProgramPosition kAt{320};

// Every device an operator may plug in: what the table makes of it. PORT_UNKNOWN means "no port"
// only on a ttyS node of the 8250 driver.
TEST(DeviceKindTest, WhatEachDeviceIs) {
  struct Case {
    const char* name;
    DeviceFacts facts;
    std::optional<DeviceKind> kind;
  };
  const Case cases[] = {
      {"16550A on ttyS", facts::k16550, DeviceKind::kUart},
      {"ttyS without a UART", facts::kTtySWithoutUart, std::nullopt},
      {"PL011 on ttyAMA", facts::kPl011, DeviceKind::kUart},
      {"FTDI adapter (type 0)", facts::kFtdi, DeviceKind::kUsbAdapter},
      {"usb-serial reporting a UART type",
       {.major = 188, .port_type = 4, .control_lines = true},
       DeviceKind::kUsbAdapter},
      {"CDC-ACM modem", facts::kCdcAcm, DeviceKind::kUsbAdapter},
      {"CDC-ACM without TIOCGSERIAL",
       {.major = 166, .port_type = std::nullopt, .control_lines = true},
       DeviceKind::kUsbAdapter},
      {"other tty with control lines", facts::kOtherWithLines, DeviceKind::kUsbAdapter},
      {"other tty with lines, PORT_UNKNOWN",
       {.major = 240, .port_type = 0, .control_lines = true},
       DeviceKind::kUsbAdapter},
      {"pseudo-terminal", facts::kPseudoTerminal, DeviceKind::kPseudoTerminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOf(c.facts), c.kind);
  }
}

// The table ends with a row that takes everything, so every device has an answer.
TEST(DeviceKindTest, TheLastRowTakesEveryDevice) {
  const auto table = DeviceKindTable();
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(table.back().matches(DeviceFacts{.major = 1, .port_type = 9, .control_lines = true}));
  EXPECT_EQ(table.back().kind, DeviceKind::kPseudoTerminal);
}

// Through the channel with the driver double: a CDC-ACM modem opens, is paced by the clock (its
// "transmitter empty" never asked) and keeps at most three bytes in flight; a ttyS node without a
// UART fails the open with 68 before anything is programmed.
TEST(DeviceKindTest, TheChannelOnEachKindOfDevice) {
  FakeClock clock;
  FakeSerialLine modem(clock, testing::SimulatedUsbAdapter::Setup{});
  FakeSerialLine no_uart(clock);
  FakeSerialDevices devices;
  devices.Add("/dev/ttyACM0", modem, facts::kCdcAcm);
  devices.Add("/dev/ttyS2", no_uart, facts::kTtySWithoutUart);

  SerialChannelTable ports(devices, ComMapping{.com1 = "/dev/ttyACM0", .com2 = "/dev/ttyS2"},
                           clock);
  ports.PortOpen(kCom1, 1, kAt);
  Bytes image;
  for (int i = 0; i < 1000; ++i) image.push_back(static_cast<char>(i));
  ports.PortWrite(1, image, kAt);
  EXPECT_EQ(modem.Wire(), image);
  EXPECT_EQ(modem.usb->empty_queries, 0);
  EXPECT_LE(modem.usb->max_in_flight, 3);
  EXPECT_GE(modem.usb->Utilisation(), 0.97);
  ports.PortClose(1);
  EXPECT_FALSE(modem.dtr());

  int code = 0;
  try {
    ports.PortOpen("COM2:9600,O,8,1,RS,CS,DS", 2, kAt);
  } catch (const FailureRaised& failure) {
    code = failure.code;
  }
  EXPECT_EQ(code, 68);
  EXPECT_EQ(no_uart.opens, 0);
  EXPECT_TRUE(no_uart.line_formats.empty());
}

// The table hands its listener to the pacing of each channel it opens: a modem whose far end holds
// the line for 200 ms while an image goes out tells it of the stall, frame by frame.
TEST(DeviceKindTest, AStalledModemIsToldToTheTablesListener) {
  struct Count final : LongWaitListener {
    void LongWaitBegins() override { ++told; }
    int told = 0;
  } long_waits;
  FakeClock clock;
  FakeSerialLine modem(clock, testing::SimulatedUsbAdapter::Setup{.fifo_size = 4});
  FakeSerialDevices devices;
  devices.Add("/dev/ttyACM0", modem, facts::kCdcAcm);
  const TimePoint from = clock.Now() + std::chrono::milliseconds(100);
  modem.usb->HoldLine(from, from + std::chrono::milliseconds(200));

  SerialChannelTable ports(devices, ComMapping{.com1 = "/dev/ttyACM0", .com2 = "/dev/none"}, clock,
                           &long_waits);
  ports.PortOpen(kCom1, 1, kAt);
  const Bytes image(500, 'x');
  ports.PortWrite(1, image, kAt);
  EXPECT_EQ(modem.Wire(), image);
  EXPECT_GE(long_waits.told, 10);
  EXPECT_LE(long_waits.told, 12);
}

}  // namespace
}  // namespace ospush7
