#include "serial/write_pacer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <variant>

#include "ports/errno.h"

namespace ospush7 {

using std::chrono::microseconds;

WritePacer::Timing WritePacer::TimingFor(const LineFormat& format) {
  const int bits =
      1 + format.data_bits + (format.parity == Parity::kNone ? 0 : 1) + format.stop_bits;
  // Sleeps of a millisecond overshoot by some tens of microseconds even with a small timer
  // slack; short ones by a few. So the long sleep ends well before the expected end and short
  // sleeps find the moment the line is free.
  const auto byte_time = std::chrono::duration_cast<Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(bits) * 1'000'000'000 / format.baud));
  return Timing{
      .byte_time = byte_time,
      .wake_early = microseconds(100),
      .poll_interval = microseconds(10),
      .slow_poll_interval = microseconds(1000),
      // 2.5 % over the byte time: a baud clock up to that much slow still keeps up, and the line
      // is used to 97.5 % of its nominal rate.
      .clock_period = std::chrono::duration_cast<Duration>(byte_time * 41 / 40),
      .clock_catch_up = std::chrono::duration_cast<Duration>(byte_time / 4),
      .queue_poll_interval = microseconds(100),
  };
}

WritePacer::WritePacer(TransmitLine& line, Clock& clock, const Timing& timing)
    : line_(line), clock_(clock), timing_(timing) {}

int WritePacer::Send(std::uint8_t byte) {
  int error = 0;
  switch (line_.Kind()) {
    case DeviceKind::kUart:
      error = WaitForEmptyTransmitter();
      break;
    case DeviceKind::kUsbAdapter:
      error = WaitForClockAndEmptyQueue();
      break;
    case DeviceKind::kPseudoTerminal:
      break;
  }
  if (error != 0) return error;
  error = HandOver(byte);
  if (error != 0) return error;
  const TimePoint now = clock_.Now();
  line_free_at_ = std::max(line_free_at_, now) + timing_.byte_time;
  in_flight_ = std::min(in_flight_ + 1, 2);
  return 0;
}

// Sleeps until wake, then asks probe (a driver query giving bool or errno) until it says yes,
// or until a break request comes while the line is not ready.
template <typename Probe>
int WritePacer::PollUntilReady(TimePoint wake, TimePoint expected_end, Duration interval,
                               Probe probe) {
  if (clock_.Now() < wake) clock_.SleepUntil(wake);
  for (;;) {
    const Result<bool> ready = probe();
    if (const Errno* error = std::get_if<Errno>(&ready)) return error->value;
    if (std::get<bool>(ready)) return 0;
    if (line_.BreakPending()) return ECANCELED;
    // A line that is much later than expected is not polled at the short interval for ever.
    const TimePoint now = clock_.Now();
    const bool late = now > expected_end + timing_.byte_time;
    clock_.SleepUntil(now + (late ? timing_.slow_poll_interval : interval));
  }
}

int WritePacer::WaitForEmptyTransmitter() {
  if (in_flight_ < 2) return 0;
  const int error =
      PollUntilReady(line_free_at_ - timing_.wake_early, line_free_at_, timing_.poll_interval,
                     [this] { return line_.TransmitterEmpty(); });
  if (error == 0) in_flight_ = 0;
  return error;
}

int WritePacer::WaitForClockAndEmptyQueue() {
  const TimePoint due = std::max(clock_due_, clock_.Now() - timing_.clock_catch_up);
  const int error = PollUntilReady(due, due, timing_.queue_poll_interval, [this]() -> Result<bool> {
    const Result<std::size_t> queued = line_.OutQueue();
    if (const Errno* e = std::get_if<Errno>(&queued)) return *e;
    return std::get<std::size_t>(queued) == 0;
  });
  // Held back by a full kernel queue: the adapter was behind, so that time is not made up for.
  const TimePoint now = clock_.Now();
  if (error == 0) {
    clock_due_ = (now > due + timing_.clock_catch_up ? now : due) + timing_.clock_period;
  }
  return error;
}

int WritePacer::HandOver(std::uint8_t byte) {
  for (;;) {
    const Status written = line_.WriteByte(byte);
    const auto error = ErrorOf(written);
    if (!error) return 0;
    if (error->value != EAGAIN) return error->value;
    if (const auto wait_error = ErrorOf(line_.WaitWritable())) return wait_error->value;
  }
}

}  // namespace ospush7
