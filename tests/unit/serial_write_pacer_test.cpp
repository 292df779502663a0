#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/long_wait.h"
#include "serial/write_pacer.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/noisy_clock.h"
#include "tests/doubles/simulated_uart.h"
#include "tests/doubles/simulated_usb_adapter.h"

namespace ospush7 {
namespace {

using testing::FakeClock;
using testing::NoisyClock;
using testing::SchedulingNoise;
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

// When it was told of a long wait, and how many bytes the line had taken by then.
class LongWaits final : public LongWaitListener {
 public:
  struct Told {
    TimePoint at;
    std::size_t handed;
  };
  LongWaits(const Clock& clock, const SimulatedUsbAdapter& adapter)
      : clock_(clock), adapter_(adapter) {}
  void LongWaitBegins() override { told.push_back({clock_.Now(), adapter_.sent.size()}); }
  std::vector<Told> told;

 private:
  const Clock& clock_;
  const SimulatedUsbAdapter& adapter_;
};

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

// The UART's wait for "transmitter empty" ends with status reads, not with a wake-up: on a
// machine whose sleeps end late (by 60 us as on a quiet PC, by 300 us as in a virtual machine)
// the sleep learns to end that much earlier, so the line stays busy, and the reads around the
// expected end are few enough to cost only a few per cent of a processor.
TEST(WritePacerTest, AUartIsKeptBusyWhenSleepsEndLate) {
  for (const auto late : {std::chrono::microseconds(60), std::chrono::microseconds(300)}) {
    SCOPED_TRACE(std::to_string(late.count()) + " us late");
    NoisyClock clock([late](TimePoint deadline, bool spinning) {
      return spinning ? deadline : deadline + late;
    });
    SimulatedUart uart(clock);
    WritePacer pacer(uart, clock, kTiming);
    SendAll(pacer, 1000);
    EXPECT_LE(uart.max_in_flight, 2);
    EXPECT_GE(uart.Utilisation(), 0.995);
    // Reads 5 us apart over the last 50 us or so before each pair's end.
    EXPECT_LE(uart.empty_queries, 500 * 20);
  }
}

// A USB adapter is paced by the clock, a little slower than the line: its baud clock 2 % off
// either way, its status lagging by 1 or 16 ms, on a quiet machine and on a busy one (a tenth of
// the sleeps up to 2 ms late; or the program held up 0.4 ms of every millisecond), at most three
// bytes are ever in the kernel and the adapter together, the nominal line is 97 % used, and its
// "transmitter empty" is never asked.
TEST(WritePacerTest, AUsbAdapterIsPacedByTheClockWithFewBytesInFlight) {
  struct Noise {
    const char* name;
    SchedulingNoise noise;
  };
  const Noise noises[] = {
      {"quiet", {}},
      {"late wake-ups", {.late_share = 0.1, .most_late = std::chrono::milliseconds(2)}},
      {"stalls",
       {.stall_every = std::chrono::milliseconds(1),
        .stall_length = std::chrono::microseconds(400)}},
  };
  for (const Noise& n : noises) {
    for (const double baud_clock : {0.98, 1.0, 1.02}) {
      for (const auto latency : {std::chrono::milliseconds(1), std::chrono::milliseconds(16)}) {
        SCOPED_TRACE(std::string(n.name) + ", " + std::to_string(baud_clock) +
                     " of the baud rate, status every " + std::to_string(latency.count()) + " ms");
        NoisyClock clock(testing::Noisy(n.noise));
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
}

// A wake-up that comes late is made up for: the bytes that fell due meanwhile go at once, as far
// as three ahead of an adapter 2 % slow allows, and the rest soon after, so the run ends when it
// would have without the late wake-up. A very late one (20 ms) still sends only what that bound
// allows. Checked on an adapter 2 % slow, where the bound is what keeps the bytes from piling up.
TEST(WritePacerTest, AUsbAdapterMakesUpALateWakeUpWithinItsBound) {
  struct Case {
    const char* name;
    Duration late;
    Duration most_behind;  // how much later than without the late wake-up the last byte ends
  };
  const Case cases[] = {
      {"3 byte times", kTiming.byte_time * 3, kTiming.byte_time},
      {"20 ms", std::chrono::milliseconds(20), std::chrono::milliseconds(20)},
  };
  constexpr int kBytes = 600;
  const auto last_end = [&](NoisyClock::Late late, int& most_in_flight, int& most_at_once) {
    NoisyClock clock(std::move(late));
    SimulatedUsbAdapter adapter(clock, {.baud_clock = 0.98});
    WritePacer pacer(adapter, clock, kTiming);
    SendAll(pacer, kBytes);
    most_in_flight = adapter.max_in_flight;
    most_at_once = 0;
    for (std::size_t i = 0, same = 0; i < adapter.sent.size(); ++i) {
      same = i > 0 && adapter.sent[i].handed == adapter.sent[i - 1].handed ? same + 1 : 1;
      most_at_once = std::max(most_at_once, static_cast<int>(same));
    }
    return adapter.sent.back().end;
  };
  int in_flight = 0;
  int at_once = 0;
  const TimePoint on_time =
      last_end([](TimePoint deadline, bool) { return deadline; }, in_flight, at_once);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimePoint late_from = FakeClock().Now() + std::chrono::milliseconds(100);
    const TimePoint end = last_end(testing::LateOnce(late_from, c.late), in_flight, at_once);
    EXPECT_LE(end - on_time, c.most_behind);
    EXPECT_LE(in_flight, 3);
    EXPECT_LE(at_once, 3);
  }
}

// An XOFF that the program sees while it catches up after a late wake-up: it hands over nothing
// more, and what is still to go out is only the bytes in flight.
TEST(WritePacerTest, AnXoffDuringACatchUpStopsWithinTheBytesInFlight) {
  for (const auto seen_after : {std::chrono::microseconds(0), std::chrono::microseconds(2500),
                                std::chrono::microseconds(6000)}) {
    SCOPED_TRACE(std::to_string(seen_after.count()) + " us after the late wake-up");
    const TimePoint late_from = FakeClock().Now() + std::chrono::milliseconds(100);
    const Duration late = std::chrono::milliseconds(10);
    NoisyClock clock(testing::LateOnce(late_from, late));
    SimulatedUsbAdapter adapter(clock, {.baud_clock = 0.98});
    WritePacer pacer(adapter, clock, kTiming);
    const TimePoint seen = late_from + late + seen_after;
    int handed = 0;
    while (clock.Now() < seen && handed < 1000) {
      ASSERT_EQ(pacer.Send(static_cast<std::uint8_t>(handed)), 0);
      ++handed;
    }
    ASSERT_LT(handed, 1000);
    EXPECT_LE(adapter.InFlightAt(clock.Now()), 3);
    EXPECT_LE(adapter.max_in_flight, 3);
  }
}

// An adapter that falls far behind (a baud clock at half the rate with a FIFO of one byte; or a
// bus that carries one byte every 2 ms, as QEMU's UHCI controller does) backs up the kernel's
// queue: the pacing holds while the kernel has more than the last frame's bytes, so it never runs
// far ahead, also on a busy machine (a tenth of the sleeps up to 2 ms late).
TEST(WritePacerTest, AUsbAdapterBackedUpHoldsTheNextByte) {
  struct Case {
    const char* name;
    SimulatedUsbAdapter::Setup setup;
  };
  const Case cases[] = {
      {"half rate", {.baud_clock = 0.5, .fifo_size = 1}},
      {"one byte a 2 ms frame", {.frame = std::chrono::milliseconds(2), .frame_bytes = 1}},
  };
  for (const Case& c : cases) {
    for (const double late_share : {0.0, 0.1}) {
      SCOPED_TRACE(std::string(c.name) + ", late share " + std::to_string(late_share));
      NoisyClock clock(
          testing::Noisy({.late_share = late_share, .most_late = std::chrono::milliseconds(2)}));
      SimulatedUsbAdapter adapter(clock, c.setup);
      LongWaits long_waits(clock, adapter);
      WritePacer pacer(adapter, clock, kTiming, &long_waits);
      EXPECT_EQ(adapter.Wire(), SendAll(pacer, 300));
      // A late wake-up may add the bytes of one frame to what the kernel holds.
      EXPECT_LE(adapter.max_in_flight, late_share > 0 ? 5 : 4);
      EXPECT_GT(adapter.queue_queries, 400);
      // Holds of a USB frame or two are the line's pace, not a stall.
      EXPECT_TRUE(long_waits.told.empty());
    }
  }
}

// The far end holds the line (for 10 ms, 200 ms, 1 s) while 800 bytes go out: the adapter's FIFO
// fills and the pacing holds on the kernel's queue. A hold longer than a screen frame is told once
// it has lasted a frame and again after each further frame, never more often, also on a busy
// machine; a short one is not told at all. Each notice comes while the byte waits, so the screen
// it brings up to date shows every byte the line has taken.
TEST(WritePacerTest, AHoldLongerThanAFrameIsToldEachFrame) {
  struct Case {
    const char* name;
    Duration held;
    double late_share;
    std::size_t least_told;
    std::size_t most_told;
  };
  const Case cases[] = {
      {"10 ms", std::chrono::milliseconds(10), 0.0, 0, 0},
      {"200 ms", std::chrono::milliseconds(200), 0.0, 11, 12},
      {"200 ms, late wake-ups", std::chrono::milliseconds(200), 0.1, 10, 12},
      {"1 s", std::chrono::seconds(1), 0.0, 58, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoisyClock clock(
        testing::Noisy({.late_share = c.late_share, .most_late = std::chrono::milliseconds(2)}));
    SimulatedUsbAdapter adapter(clock, {.fifo_size = 4});
    const TimePoint from = clock.Now() + std::chrono::milliseconds(300);
    adapter.HoldLine(from, from + c.held);
    LongWaits long_waits(clock, adapter);
    WritePacer pacer(adapter, clock, kTiming, &long_waits);
    EXPECT_EQ(adapter.Wire(), SendAll(pacer, 800));
    EXPECT_LE(adapter.max_in_flight, 4 + 3);
    EXPECT_GE(long_waits.told.size(), c.least_told);
    EXPECT_LE(long_waits.told.size(), c.most_told);
    for (std::size_t i = 0; i < long_waits.told.size(); ++i) {
      const LongWaits::Told& told = long_waits.told[i];
      // The byte after the last one handed over waits until the notice has been given.
      ASSERT_LT(told.handed, adapter.sent.size());
      EXPECT_GE(adapter.sent[told.handed].handed, told.at);
      const TimePoint hold_began = adapter.sent[told.handed - 1].handed;
      EXPECT_GE(told.at - hold_began, kLongWait);
      if (i > 0) {
        EXPECT_GE(told.at - long_waits.told[i - 1].at, kLongWait);
      }
    }
  }
}

// The program pausing between bytes (a wait for the operator, an XOFF) is not a late wake-up:
// afterwards the bytes go at the line's pace again, not in a burst.
TEST(WritePacerTest, APauseBetweenWritesIsNotMadeUpFor) {
  for (const DeviceKind kind : {DeviceKind::kUart, DeviceKind::kUsbAdapter}) {
    SCOPED_TRACE(NameOf(kind));
    FakeClock clock;
    SimulatedUart uart(clock);
    SimulatedUsbAdapter adapter(clock, {});
    TransmitLine& line = kind == DeviceKind::kUart ? static_cast<TransmitLine&>(uart) : adapter;
    WritePacer pacer(line, clock, kTiming);
    ASSERT_EQ(pacer.Send(1), 0);
    clock.Advance(std::chrono::seconds(1));
    const TimePoint resumed = clock.Now();
    for (std::uint8_t b = 2; b < 10; ++b) ASSERT_EQ(pacer.Send(b), 0);
    // The adapter's count includes the byte that waits in the kernel for the next USB frame.
    if (kind == DeviceKind::kUart) {
      EXPECT_LE(uart.max_in_flight, 2);
    } else {
      EXPECT_LE(adapter.max_in_flight, 3);
      EXPECT_GE(adapter.sent.back().handed - resumed, kTiming.clock_period * 7);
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
