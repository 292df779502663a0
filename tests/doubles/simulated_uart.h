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

namespace ospush7::testing {

// A UART transmitter on a clock: a holding register and a shift register, each byte 1.146 ms on
// the line (11 bits at 9600 baud), behind a kernel queue of any length. Like Linux it shows only
// "transmitter empty". Records when each byte
// was handed over and when it was on the line, and how many bytes were in flight at each
// hand-over, so a test can see a transmit queue that runs ahead of the line.
class SimulatedUart final : public TransmitLine {
 public:
  static constexpr Duration kByteTime =
      std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(1'145'833));

  struct SentByte {
    std::uint8_t byte;
    TimePoint handed;
    TimePoint start;  // first bit on the line
    TimePoint end;    // stop bit done
    int in_flight;    // bytes handed over and not yet off the line, this one included
  };

  explicit SimulatedUart(Clock& clock, DeviceKind kind = DeviceKind::kUart,
                         Duration byte_time = kByteTime)
      : clock_(clock), kind_(kind), byte_time_(byte_time) {}

  // The device goes away: every call fails as on a vanished tty.
  void Vanish() { gone_ = true; }
  // The queue takes no more until Unblock (a pseudo-terminal whose reader is slow).
  void Block() { blocked_ = true; }
  void Unblock() { blocked_ = false; }

  DeviceKind Kind() const override { return kind_; }
  bool BreakPending() const override { return break_pending; }

  Status WriteByte(std::uint8_t byte) override {
    ++writes;
    if (gone_) return Errno{EIO};
    if (blocked_) return Errno{EAGAIN};
    const TimePoint now = clock_.Now();
    const TimePoint start = std::max(now, sent.empty() ? now : sent.back().end);
    sent.push_back({byte, now, start, start + byte_time_, InFlightAt(now) + 1});
    max_in_flight = std::max(max_in_flight, sent.back().in_flight);
    return Done{};
  }

  Result<bool> TransmitterEmpty() override {
    ++empty_queries;
    if (gone_) return Errno{EIO};
    return sent.empty() || sent.back().end <= clock_.Now();
  }

  // Bytes that have not reached the holding register yet.
  Result<std::size_t> OutQueue() override {
    ++queue_queries;
    if (gone_) return Errno{EIO};
    const TimePoint now = clock_.Now();
    const auto waiting =
        std::count_if(sent.begin(), sent.end(), [&](const SentByte& b) { return b.start > now; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(waiting - 1, 0));
  }

  Status WaitWritable() override {
    ++writable_waits;
    if (gone_) return Errno{EPIPE};
    if (break_pending) return Errno{ECANCELED};
    // Waiting lets a blocked reader catch up.
    blocked_ = false;
    return Done{};
  }

  Bytes Wire() const {
    Bytes wire;
    for (const SentByte& b : sent) wire.push_back(static_cast<char>(b.byte));
    return wire;
  }

  // Time the line carried bytes over the time from the first start bit to the last stop bit.
  double Utilisation() const {
    if (sent.empty()) return 0;
    const auto busy = byte_time_ * static_cast<std::int64_t>(sent.size());
    return std::chrono::duration<double>(busy).count() /
           std::chrono::duration<double>(sent.back().end - sent.front().start).count();
  }

  std::vector<SentByte> sent;
  int max_in_flight = 0;
  long writes = 0;
  long empty_queries = 0;
  long queue_queries = 0;
  long writable_waits = 0;
  bool break_pending = false;  // a break request has come

 private:
  int InFlightAt(TimePoint now) const {
    int count = 0;
    for (auto b = sent.rbegin(); b != sent.rend() && b->end > now; ++b) ++count;
    return count;
  }

  Clock& clock_;
  DeviceKind kind_;
  Duration byte_time_;
  bool gone_ = false;
  bool blocked_ = false;
};

}  // namespace ospush7::testing
