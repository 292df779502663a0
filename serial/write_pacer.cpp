#include "serial/write_pacer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <variant>

namespace ospush7 {

using std::chrono::microseconds;

WritePacer::Timing WritePacer::TimingFor(const LineFormat& format) {
  const int bits =
      1 + format.data_bits + (format.parity == Parity::kNone ? 0 : 1) + format.stop_bits;
  // Sleeps of a millisecond overshoot by some tens of microseconds even with a small timer
  // slack; short ones by a few. So the long sleep ends well before the expected end and short
  // sleeps find the moment the line is free.
  return Timing{
      .byte_time = std::chrono::duration_cast<Duration>(
          std::chrono::nanoseconds(static_cast<std::int64_t>(bits) * 1'000'000'000 / format.baud)),
      .wake_early = microseconds(100),
      .poll_interval = microseconds(10),
      .slow_poll_interval = microseconds(1000),
  };
}

WritePacer::WritePacer(TransmitLine& line, Clock& clock, const Timing& timing)
    : line_(line), clock_(clock), timing_(timing) {}

int WritePacer::Send(std::uint8_t byte) {
  int error = 0;
  switch (line_.WatchKind()) {
    case TransmitLine::Watch::kTransmitterEmpty:
      error = WaitForEmptyTransmitter();
      break;
    case TransmitLine::Watch::kOutQueue:
      error = WaitForEmptyQueue();
      break;
    case TransmitLine::Watch::kNone:
      break;
  }
  if (error != 0) return error;
  error = HandOver(byte);
  if (error != 0) return error;
  const TimePoint now = clock_.Now();
  line_free_at_ = std::max(line_free_at_, now) + timing_.byte_time;
  last_handed_at_ = now;
  in_flight_ = std::min(in_flight_ + 1, 2);
  return 0;
}

// Sleeps until wake, then asks probe (a driver query giving bool or errno) until it says yes.
template <typename Probe>
int WritePacer::PollUntilReady(TimePoint wake, TimePoint expected_end, Probe probe) {
  if (clock_.Now() < wake) clock_.SleepUntil(wake);
  for (;;) {
    const std::variant<bool, Errno> ready = probe();
    if (const Errno* error = std::get_if<Errno>(&ready)) return error->value;
    if (std::get<bool>(ready)) return 0;
    // A line that is much later than expected is not polled at the short interval for ever.
    const TimePoint now = clock_.Now();
    const bool late = now > expected_end + timing_.byte_time;
    clock_.SleepUntil(now + (late ? timing_.slow_poll_interval : timing_.poll_interval));
  }
}

int WritePacer::WaitForEmptyTransmitter() {
  if (in_flight_ < 2) return 0;
  const int error = PollUntilReady(line_free_at_ - timing_.wake_early, line_free_at_,
                                   [this] { return line_.TransmitterEmpty(); });
  if (error == 0) in_flight_ = 0;
  return error;
}

int WritePacer::WaitForEmptyQueue() {
  const TimePoint earliest = last_handed_at_ + timing_.byte_time;
  return PollUntilReady(earliest, earliest, [this]() -> std::variant<bool, Errno> {
    const std::variant<std::size_t, Errno> queued = line_.OutQueue();
    if (const Errno* error = std::get_if<Errno>(&queued)) return *error;
    return std::get<std::size_t>(queued) == 0;
  });
}

int WritePacer::HandOver(std::uint8_t byte) {
  for (;;) {
    const int error = line_.WriteByte(byte);
    if (error != EAGAIN) return error;
    if (const int wait_error = line_.WaitWritable(); wait_error != 0) return wait_error;
  }
}

}  // namespace ospush7
