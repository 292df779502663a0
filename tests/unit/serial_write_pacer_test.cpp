#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/write_pacer.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/simulated_uart.h"
#include "tests/doubles/simulated_usb_adapter.h"

namespace ospush7 {
namespace {

using testing::FakeClock;
using testing::SimulatedUart;
using testing::SimulatedUsbAdapter;

const WritePacer::Timing kTiming = WritePacer::TimingFor(LineFormat{});

const char* NameOf(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kUart:
      return "UART";
    case DeviceKind::kUsbAdapter:
      return "USB adapter";
    case DeviceKind::kPseudoTerminal:
      return "pseudo-terminal";
  }
  return "?";
}

std::string SendAll(WritePacer& pacer, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes.push_back(static_cast<char>(i * 7));
    if (pacer.Send(static_cast<std::uint8_t>(bytes.back())) != 0) ADD_FAILURE() << "byte " << i;
  }
  return bytes;
}

TEST(WritePacerTest, OneCharacterIs11BitsAt9600Baud) {
  EXPECT_EQ(kTiming.byte_time, std::chrono::nanoseconds(1'145'833));
}

// Whatever the UART shows, the line never has more than two bytes in flight and is kept busy; on
// a line slower than the rate promises the pacing still follows the line, not the clock.
TEST(WritePacerTest, AUartHasAtMostTwoBytesInFlightAndIsKeptBusy) {
  struct Case {
    Duration uart_byte_time;
    double least_utilisation;
  };
  const Case cases[] = {
      {SimulatedUart::kByteTime, 0.99},
      {SimulatedUart::kByteTime * 2, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uart_byte_time.count());
    FakeClock clock;
    SimulatedUart uart(clock, DeviceKind::kUart, c.uart_byte_time);
    WritePacer pacer(uart, clock, kTiming);
    const std::string bytes = SendAll(pacer, 500);
    EXPECT_EQ(uart.Wire(), bytes);
    EXPECT_LE(uart.max_in_flight, 2);
    EXPECT_GE(uart.Utilisation(), c.least_utilisation);
  }
}

// A USB adapter is paced by the clock, a little slower than the line: its baud clock 2 % off
// either way, its status lagging by 1 or 16 ms, at most three bytes are ever in the kernel and the
// adapter together, the nominal line is 97 % used, and its "transmitter empty" is never asked.
TEST(WritePacerTest, AUsbAdapterIsPacedByTheClockWithFewBytesInFlight) {
  for (const double baud_clock : {0.98, 1.0, 1.02}) {
    for (const auto latency : {std::chrono::milliseconds(1), std::chrono::milliseconds(16)}) {
      SCOPED_TRACE(std::to_string(baud_clock) + " of the baud rate, status every " +
                   std::to_string(latency.count()) + " ms");
      FakeClock clock;
      SimulatedUsbAdapter adapter(clock, {.baud_clock = baud_clock, .latency = latency});
      WritePacer pacer(adapter, clock, kTiming);
      const std::string bytes = SendAll(pacer, 2000);
      EXPECT_EQ(adapter.Wire(), bytes);
      EXPECT_LE(adapter.max_in_flight, 3);
      EXPECT_GE(adapter.Utilisation(), 0.97);
      EXPECT_EQ(adapter.empty_queries, 0);
    }
  }
}

// An adapter that falls far behind (a baud clock at half the rate, a FIFO of one byte) backs up
// the kernel's queue: the pacing holds while the kernel has bytes, so it never runs far ahead.
TEST(WritePacerTest, AUsbAdapterBackedUpHoldsTheNextByte) {
  FakeClock clock;
  SimulatedUsbAdapter adapter(clock, {.baud_clock = 0.5, .fifo_size = 1});
  WritePacer pacer(adapter, clock, kTiming);
  EXPECT_EQ(adapter.Wire(), SendAll(pacer, 300));
  EXPECT_LE(adapter.max_in_flight, 4);
  EXPECT_GT(adapter.queue_queries, 300);
}

TEST(WritePacerTest, APauseBetweenWritesIsNotMadeUpFor) {
  for (const DeviceKind kind : {DeviceKind::kUart, DeviceKind::kUsbAdapter}) {
    SCOPED_TRACE(NameOf(kind));
    FakeClock clock;
    SimulatedUart uart(clock);
    SimulatedUsbAdapter adapter(clock, {});
    TransmitLine& line = kind == DeviceKind::kUart ? static_cast<TransmitLine&>(uart) : adapter;
    WritePacer pacer(line, clock, kTiming);
    ASSERT_EQ(pacer.Send(1), 0);
    clock.Advance(std::chrono::milliseconds(50));
    for (std::uint8_t b = 2; b < 10; ++b) ASSERT_EQ(pacer.Send(b), 0);
    // The adapter's count includes the byte that waits in the kernel for the next USB frame.
    if (kind == DeviceKind::kUart) {
      EXPECT_LE(uart.max_in_flight, 2);
    } else {
      EXPECT_LE(adapter.max_in_flight, 3);
    }
  }
}

TEST(WritePacerTest, WithoutALineAFullQueueIsWaitedOut) {
  FakeClock clock;
  SimulatedUart uart(clock, DeviceKind::kPseudoTerminal);
  WritePacer pacer(uart, clock, kTiming);
  ASSERT_EQ(pacer.Send(0x41), 0);
  uart.Block();
  ASSERT_EQ(pacer.Send(0x42), 0);
  EXPECT_EQ(uart.writable_waits, 1);
  EXPECT_EQ(uart.Wire(), "AB");
  EXPECT_EQ(clock.Sleeps(), 0);
  EXPECT_EQ(uart.empty_queries + uart.queue_queries, 0);
}

// A line that does not drain (a stopped peer, an adapter that never takes the byte): a break
// request ends the wait and the waiting byte is not handed over.
TEST(WritePacerTest, ABreakEndsTheWaitForRoomAndTheByteStaysUnsent) {
  for (const DeviceKind kind :
       {DeviceKind::kUart, DeviceKind::kUsbAdapter, DeviceKind::kPseudoTerminal}) {
    SCOPED_TRACE(NameOf(kind));
    FakeClock clock;
    // A UART whose byte takes a minute; a pseudo-terminal that takes nothing more; an adapter
    // whose FIFO holds one byte and drains at a hundredth of the rate.
    SimulatedUart uart(clock, kind, std::chrono::minutes(1));
    SimulatedUsbAdapter adapter(clock, {.baud_clock = 0.0001, .fifo_size = 1});
    TransmitLine& line = kind == DeviceKind::kUsbAdapter ? static_cast<TransmitLine&>(adapter)
                                                         : static_cast<TransmitLine&>(uart);
    WritePacer pacer(line, clock, kTiming);
    for (std::uint8_t b = 1; b <= 3; ++b) ASSERT_EQ(pacer.Send(b), 0);
    uart.Block();
    uart.break_pending = true;
    adapter.break_pending = true;
    const Duration before = clock.Elapsed();
    EXPECT_EQ(pacer.Send(4), ECANCELED);
    EXPECT_LT(clock.Elapsed() - before, std::chrono::seconds(2));
    const std::string wire = kind == DeviceKind::kUsbAdapter ? adapter.Wire() : uart.Wire();
    EXPECT_EQ(wire, "\x01\x02\x03");
  }
}

// A device that went away makes the next byte fail at once instead of waiting or spinning.
TEST(WritePacerTest, AVanishedDeviceFailsTheNextByte) {
  for (const DeviceKind kind :
       {DeviceKind::kUart, DeviceKind::kUsbAdapter, DeviceKind::kPseudoTerminal}) {
    SCOPED_TRACE(NameOf(kind));
    FakeClock clock;
    SimulatedUart uart(clock, kind);
    SimulatedUsbAdapter adapter(clock, {});
    TransmitLine& line = kind == DeviceKind::kUsbAdapter ? static_cast<TransmitLine&>(adapter)
                                                         : static_cast<TransmitLine&>(uart);
    WritePacer pacer(line, clock, kTiming);
    ASSERT_EQ(pacer.Send(1), 0);
    ASSERT_EQ(pacer.Send(2), 0);
    uart.Vanish();
    adapter.Unplug();
    const int sleeps_before = clock.Sleeps();
    const int error = pacer.Send(3);
    EXPECT_TRUE(error == EIO || error == EPIPE) << error;
    EXPECT_LE(clock.Sleeps() - sleeps_before, 1);
    EXPECT_EQ(kind == DeviceKind::kUsbAdapter ? adapter.Wire() : uart.Wire(), "\x01\x02");
  }
}

}  // namespace
}  // namespace ospush7
