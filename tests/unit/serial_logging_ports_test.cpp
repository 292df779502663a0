/*
 * Checks the event lines LoggingSerialPorts writes around a fake inner port, with byte counts and
 * times coming from a SentBytes that the test, as sender, fills itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "serial/logging_serial_ports.h"
#include "serial/sent_bytes.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_event_log.h"
#include "tests/doubles/fake_serial_ports.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;

constexpr ProgramPosition kAt{450};

// The log tells what the sender counted, not what passed through: the request and the bytes
// that were not counted do not show in the close's line.
TEST(LoggingSerialPortsTest, TheCloseTellsWhatTheSenderCounted) {
  testing::FakeClock clock;
  testing::FakeEventLog log;
  FakeSerialPorts inner;
  SentBytes image_bytes;
  LoggingSerialPorts ports(inner, log, image_bytes);

  ports.PortOpen("COM1:9600,O,8,1", 1, kAt);
  ports.PortWrite(1, "request", kAt);
  for (const char byte : std::string("abcde")) {
    ports.PortWrite(1, std::string(1, byte), kAt);
    // Counts fall at 0, 1, 2, 3 and 4 ms, so five bytes span 0.004 s, giving 1250 bytes/s; the
    // last advance comes after the last count and adds nothing.
    image_bytes.Count(clock.Now());
    clock.Advance(1ms);
  }
  ports.PortClose(1);
  // A second close adds no line to the log.
  ports.PortClose(1);

  EXPECT_EQ(inner.Written(), "requestabcde");
  EXPECT_EQ(log.events, (std::vector<std::string>{
                            "port open COM1:9600,O,8,1 as channel 1",
                            "image bytes sent 5 in 0.004 s (1250 bytes/s); port closed",
                        }));
}

TEST(LoggingSerialPortsTest, APortNeverOpenedTellsNothingAtTheClose) {
  testing::FakeEventLog log;
  FakeSerialPorts inner;
  inner.open_failure = 68;
  SentBytes image_bytes;
  LoggingSerialPorts ports(inner, log, image_bytes);
  // The inner port's failure passes through the logger to the caller, and no open line is written,
  // so the close has nothing to report.
  EXPECT_THROW(ports.PortOpen("COM1", 1, kAt), FailureRaised);
  ports.PortClose(1);
  EXPECT_TRUE(log.events.empty());
}

}  // namespace
}  // namespace ospush7
