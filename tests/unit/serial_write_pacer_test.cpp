#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "serial/write_pacer.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/simulated_uart.h"

namespace ospush7 {
namespace {

using testing::FakeClock;
using testing::SimulatedUart;
using Watch = TransmitLine::Watch;

const WritePacer::Timing kTiming = WritePacer::TimingFor(LineFormat{});

const char* NameOf(Watch watch) {
  switch (watch) {
    case Watch::kTransmitterEmpty:
      return "transmitter empty";
    case Watch::kOutQueue:
      return "out-queue";
    case Watch::kNone:
      return "none";
  }
  return "?";
}

TEST(WritePacerTest, OneCharacterIs11BitsAt9600Baud) {
  EXPECT_EQ(kTiming.byte_time, std::chrono::nanoseconds(1'145'833));
}

// Whatever the driver shows, the line never has more than two bytes in flight and is kept busy;
// on a line slower than the rate promises the pacing still follows the line, not the clock.
TEST(WritePacerTest, AtMostTwoBytesInFlightAndTheLineKeptBusy) {
  struct Case {
    Watch watch;
    Duration uart_byte_time;
    double least_utilisation;
  };
  const Case cases[] = {
      {Watch::kTransmitterEmpty, SimulatedUart::kByteTime, 0.99},
      {Watch::kTransmitterEmpty, SimulatedUart::kByteTime * 2, 0.8},
      {Watch::kOutQueue, SimulatedUart::kByteTime, 0.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.watch));
    SCOPED_TRACE(c.uart_byte_time.count());
    FakeClock clock;
    SimulatedUart uart(clock, c.watch, c.uart_byte_time);
    WritePacer pacer(uart, clock, kTiming);
    std::string bytes;
    for (int i = 0; i < 500; ++i) {
      bytes.push_back(static_cast<char>(i * 7));
      ASSERT_EQ(pacer.Send(static_cast<std::uint8_t>(bytes.back())), 0);
    }
    EXPECT_EQ(uart.Wire(), bytes);
    EXPECT_LE(uart.max_in_flight, 2);
    EXPECT_GE(uart.Utilisation(), c.least_utilisation);
  }
}

TEST(WritePacerTest, APauseBetweenWritesIsNotMadeUpFor) {
  FakeClock clock;
  SimulatedUart uart(clock);
  WritePacer pacer(uart, clock, kTiming);
  ASSERT_EQ(pacer.Send(1), 0);
  clock.Advance(std::chrono::milliseconds(50));
  for (std::uint8_t b = 2; b < 10; ++b) ASSERT_EQ(pacer.Send(b), 0);
  EXPECT_LE(uart.max_in_flight, 2);
}

TEST(WritePacerTest, WithoutALineAFullQueueIsWaitedOut) {
  FakeClock clock;
  SimulatedUart uart(clock, Watch::kNone);
  WritePacer pacer(uart, clock, kTiming);
  ASSERT_EQ(pacer.Send(0x41), 0);
  uart.Block();
  ASSERT_EQ(pacer.Send(0x42), 0);
  EXPECT_EQ(uart.writable_waits, 1);
  EXPECT_EQ(uart.Wire(), "AB");
  EXPECT_EQ(clock.Sleeps(), 0);
  EXPECT_EQ(uart.empty_queries + uart.queue_queries, 0);
}

// A device that went away makes the next byte fail at once instead of waiting or spinning.
TEST(WritePacerTest, AVanishedDeviceFailsTheNextByte) {
  for (const Watch watch : {Watch::kTransmitterEmpty, Watch::kOutQueue, Watch::kNone}) {
    SCOPED_TRACE(NameOf(watch));
    FakeClock clock;
    SimulatedUart uart(clock, watch);
    WritePacer pacer(uart, clock, kTiming);
    ASSERT_EQ(pacer.Send(1), 0);
    ASSERT_EQ(pacer.Send(2), 0);
    uart.Vanish();
    const int sleeps_before = clock.Sleeps();
    const int error = pacer.Send(3);
    EXPECT_TRUE(error == EIO || error == EPIPE) << error;
    EXPECT_LE(clock.Sleeps() - sleeps_before, 1);
    EXPECT_EQ(uart.Wire(), "\x01\x02");
  }
}

}  // namespace
}  // namespace ospush7
