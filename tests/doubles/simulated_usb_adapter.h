#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "ports/clock.h"
#include "ports/serial_device.h"
#include "tests/doubles/simulated_uart.h"

namespace ospush7::testing {

// A USB serial adapter on a clock, as the kernel's usb-serial driver shows it. Bytes handed over
// wait in the kernel's queue (TIOCOUTQ counts them) until the next USB frame (1 ms) carries them
// into the adapter's own FIFO, which nobody can see; the FIFO drains at the adapter's baud clock,
// which may be a little off (baud_clock 0.98: 2 % slow, every byte 1/0.98 byte times long). The
// adapter reports "transmitter empty" only in the status packets it sends every latency period
// (FTDI: 16 ms), so what the program can read lags the wire; received bytes come up with the same
// packets. Records every byte as SimulatedUart does, in-flight counts covering kernel + adapter.
class SimulatedUsbAdapter final : public TransmitLine {
 public:
  struct Setup {
    double baud_clock = 1.0;  // the adapter's bit rate over the nominal one
    Duration frame = std::chrono::milliseconds(1);
    Duration latency = std::chrono::milliseconds(16);
    std::size_t fifo_size = 128;      // the adapter's transmit FIFO
    std::size_t frame_bytes = 64;     // one full-speed bulk packet per frame
    std::size_t kernel_queue = 4096;  // the kernel's buffer; full: EAGAIN
    Duration nominal_byte_time = SimulatedUart::kByteTime;
  };

  using SentByte = SimulatedUart::SentByte;

  SimulatedUsbAdapter(Clock& clock, const Setup& setup)
      : clock_(clock),
        setup_(setup),
        byte_time_(
            std::chrono::duration_cast<Duration>(std::chrono::duration<double, Duration::period>(
                static_cast<double>(setup.nominal_byte_time.count()) / setup.baud_clock))),
        origin_(clock.Now()) {}

  // The adapter is unplugged: every call fails as on a vanished tty.
  void Unplug() { gone_ = true; }

  // The far end holds the line from `from` until `until`: no byte starts in between, so the
  // adapter's FIFO fills and then the kernel's queue backs up.
  void HoldLine(TimePoint from, TimePoint until) {
    hold_from_ = from;
    hold_until_ = until;
  }

  DeviceKind Kind() const override { return DeviceKind::kUsbAdapter; }
  bool BreakPending() const override { return break_pending; }

  Status WriteByte(std::uint8_t byte) override {
    ++writes;
    if (gone_) return Errno{EIO};
    const TimePoint now = clock_.Now();
    if (KernelQueued(now) >= setup_.kernel_queue) return Errno{EAGAIN};
    // The first frame after now (and not before the previous byte's) with room in the FIFO and
    // in the frame's packet.
    TimePoint frame = NextFrameAfter(now);
    if (!sent.empty()) frame = std::max(frame, transferred_.back());
    while (InFifoAt(frame) >= setup_.fifo_size || MovedIn(frame) >= setup_.frame_bytes) {
      frame += setup_.frame;
    }
    TimePoint start = std::max(frame, sent.empty() ? frame : sent.back().end);
    if (start >= hold_from_ && start < hold_until_) start = hold_until_;
    const TimePoint end = start + byte_time_;
    transferred_.push_back(frame);
    sent.push_back({byte, now, start, end, InFlightAt(now) + 1});
    max_in_flight = std::max(max_in_flight, sent.back().in_flight);
    return Done{};
  }

  // What the last status packet said: both the FIFO and the shift register were empty.
  Result<bool> TransmitterEmpty() override {
    ++empty_queries;
    if (gone_) return Errno{EIO};
    const TimePoint report = LastStatusAt(clock_.Now());
    return sent.empty() || sent.back().end <= report;
  }

  // Bytes still in the kernel: not yet carried into the adapter by a frame.
  Result<std::size_t> OutQueue() override {
    ++queue_queries;
    if (gone_) return Errno{EIO};
    return KernelQueued(clock_.Now());
  }

  Status WaitWritable() override {
    ++writable_waits;
    if (gone_) return Errno{EPIPE};
    if (break_pending) return Errno{ECANCELED};
    clock_.SleepUntil(NextFrameAfter(clock_.Now()));
    return Done{};
  }

  // When a byte that reaches the adapter's receiver at `arrival` can be read by the program: with
  // the next status packet.
  TimePoint VisibleAt(TimePoint arrival) const { return LastStatusAt(arrival) + setup_.latency; }

  Duration ByteTime() const { return byte_time_; }

  Bytes Wire() const {
    Bytes wire;
    for (const SentByte& b : sent) wire.push_back(static_cast<char>(b.byte));
    return wire;
  }

  // Line time over the time from the first start bit to the last stop bit, for the nominal line
  // (9600 baud as the port is set) and for the adapter's own clock.
  double Utilisation() const { return BusyOver(setup_.nominal_byte_time); }
  double AdapterUtilisation() const { return BusyOver(byte_time_); }

  // Bytes handed over and not yet off the line at `at`, kernel and adapter together.
  int InFlightAt(TimePoint at) const {
    int count = 0;
    for (auto b = sent.rbegin(); b != sent.rend() && b->end > at; ++b) {
      if (b->handed <= at) ++count;
    }
    return count;
  }

  std::vector<SentByte> sent;
  int max_in_flight = 0;
  long writes = 0;
  long empty_queries = 0;
  long queue_queries = 0;
  long writable_waits = 0;
  bool break_pending = false;  // a break request has come

 private:
  TimePoint NextFrameAfter(TimePoint at) const {
    const auto frames = (at - origin_) / setup_.frame;
    return origin_ + setup_.frame * (frames + 1);
  }
  TimePoint LastStatusAt(TimePoint at) const {
    return origin_ + setup_.latency * ((at - origin_) / setup_.latency);
  }
  // Bytes move into the adapter and start on the line in the order they came, so only the
  // newest ones need looking at.
  std::size_t KernelQueued(TimePoint at) const {
    std::size_t count = 0;
    for (auto t = transferred_.rbegin(); t != transferred_.rend() && *t > at; ++t) ++count;
    return count;
  }
  std::size_t InFifoAt(TimePoint at) const {
    std::size_t count = 0;
    for (std::size_t i = sent.size(); i > 0 && sent[i - 1].start > at; --i) {
      if (transferred_[i - 1] <= at) ++count;
    }
    return count;
  }
  std::size_t MovedIn(TimePoint frame) const {
    std::size_t count = 0;
    for (auto t = transferred_.rbegin(); t != transferred_.rend() && *t >= frame; ++t) {
      if (*t == frame) ++count;
    }
    return count;
  }
  double BusyOver(Duration byte_time) const {
    if (sent.empty()) return 0;
    const auto busy = byte_time * static_cast<std::int64_t>(sent.size());
    return std::chrono::duration<double>(busy).count() /
           std::chrono::duration<double>(sent.back().end - sent.front().start).count();
  }

  Clock& clock_;
  Setup setup_;
  Duration byte_time_;
  TimePoint origin_;
  std::vector<TimePoint> transferred_;  // the frame that carried each byte into the adapter
  bool gone_ = false;
  TimePoint hold_from_{};
  TimePoint hold_until_{};
};

}  // namespace ospush7::testing
