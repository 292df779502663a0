#include "serial/write_pacer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <variant>

#include "ports/errno.h"

namespace ospush7 {

using std::chrono::microseconds;
using std::chrono::milliseconds;

WritePacer::Timing WritePacer::TimingFor(const LineFormat& format) {
  const int bits =
      1 + format.data_bits + (format.parity == Parity::kNone ? 0 : 1) + format.stop_bits;
  const auto byte_time = std::chrono::duration_cast<Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(bits) * 1'000'000'000 / format.baud));
  return Timing{
      .byte_time = byte_time,
      // Sleeps of a millisecond overshoot by some tens of microseconds even with a small timer
      // slack (hundreds in a virtual machine), so the sleep ends that much and a little more
      // before the expected end, and the status is then read every few microseconds: a few per
      // cent of a processor while the line is busy.
      .wake_early = microseconds(50),
      .most_wake_late = microseconds(500),
      .status_interval = microseconds(5),
      .spin_limit = microseconds(100),
      .poll_interval = microseconds(10),
      .slow_poll_interval = microseconds(1000),
      // 2.5 % over the byte time: a baud clock up to that much slow still keeps up, and the line
      // is used to 97.5 % of its nominal rate.
      .clock_period = std::chrono::duration_cast<Duration>(byte_time * 41 / 40),
      // The bytes ahead are counted against a baud clock 2 % slow.
      .slowest_byte_time = std::chrono::duration_cast<Duration>(byte_time * 50 / 49),
      // A full-speed USB frame.
      .transfer_delay = milliseconds(1),
      .most_ahead = 3,
      .catch_up_limit = milliseconds(50),
      .queue_poll_interval = microseconds(100),
  };
}

WritePacer::WritePacer(TransmitLine& line, Clock& clock, const Timing& timing,
                       LongWaitListener* long_wait)
    : line_(line),
      clock_(clock),
      timing_(timing),
      long_wait_(long_wait),
      slow_line_ends_(static_cast<std::size_t>(std::max(timing.most_ahead, 1))),
      handed_(slow_line_ends_.size()) {}

int WritePacer::Send(std::uint8_t byte) {
  int error = 0;
  switch (line_.Kind()) {
    case DeviceKind::kUart:
      error = WaitForEmptyTransmitter();
      break;
    case DeviceKind::kUsbAdapter:
      error = WaitForScheduleAndEmptyQueue();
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
  if (line_.Kind() == DeviceKind::kUsbAdapter) Scheduled(now);
  return 0;
}

int WritePacer::WaitForEmptyTransmitter() {
  if (in_flight_ < 2) return 0;
  const TimePoint wake = line_free_at_ - timing_.wake_early - wake_late_;
  if (clock_.Now() < wake) {
    clock_.SleepUntil(wake);
    LearnWakeUp(clock_.Now() - wake);
  }
  for (;;) {
    const Result<bool> empty = line_.TransmitterEmpty();
    if (const Errno* error = std::get_if<Errno>(&empty)) return error->value;
    if (std::get<bool>(empty)) {
      in_flight_ = 0;
      return 0;
    }
    if (line_.BreakPending()) return ECANCELED;
    // Around the expected end the status is read again at once; a line later than that is
    // polled with sleeps, and one much later not at the short interval for ever.
    const TimePoint now = clock_.Now();
    if (now < line_free_at_ + timing_.spin_limit) {
      clock_.SpinUntil(now + timing_.status_interval);
    } else if (now < line_free_at_ + timing_.byte_time) {
      clock_.SleepUntil(now + timing_.poll_interval);
    } else {
      clock_.SleepUntil(now + timing_.slow_poll_interval);
    }
  }
}

// How late sleeps end here: most of the last 32 ended no later, so the sleep before a pair's end
// ends before it also on a machine whose wake-ups are slow (a virtual machine, another program's
// turn), while the few very late ones (the machine busy elsewhere) do not make it spin for long.
void WritePacer::LearnWakeUp(Duration late) {
  recent_late_[next_late_] = std::clamp(late, Duration::zero(), timing_.most_wake_late);
  next_late_ = (next_late_ + 1) % recent_late_.size();
  std::array<Duration, kRecentWakeUps> sorted = recent_late_;
  const auto high = sorted.begin() + kRecentWakeUps * 7 / 8;
  std::nth_element(sorted.begin(), high, sorted.end());
  wake_late_ = *high;
}

int WritePacer::WaitForScheduleAndEmptyQueue() {
  // A byte is due on the schedule; one that far behind it comes after a pause of the program, which
  // starts the schedule again. It waits until the byte most_ahead before it has left the slowest
  // line.
  if (const TimePoint now = clock_.Now(); due_ < now - timing_.catch_up_limit) due_ = now;
  const TimePoint wake = std::max(due_, slow_line_ends_[next_end_]);
  if (clock_.Now() < wake) clock_.SleepUntil(wake);
  LongWaitNotice stall(long_wait_);
  for (;;) {
    const Result<std::size_t> queued = line_.OutQueue();
    if (const Errno* error = std::get_if<Errno>(&queued)) return error->value;
    // The bytes handed over within the last USB frame may still wait for it; more in the kernel
    // means the adapter is backed up, and the time it is behind is not made up for.
    const TimePoint now = clock_.Now();
    const auto recent =
        static_cast<std::size_t>(std::count_if(handed_.begin(), handed_.end(), [&](TimePoint t) {
          return t > now - timing_.transfer_delay;
        }));
    if (std::get<std::size_t>(queued) <= recent) return 0;
    if (line_.BreakPending()) return ECANCELED;
    // A short hold is the line's own pace; one longer than kLongWait is a stall, told then and
    // after each further kLongWait, so that the screen shows what the line has taken.
    stall.Waiting(now);
    due_ = std::max(due_, now);
    clock_.SleepUntil(now + timing_.queue_poll_interval);
  }
}

// The byte handed over at `handed` reaches the adapter with the next USB frame at the latest and
// goes out after the bytes before it.
void WritePacer::Scheduled(TimePoint handed) {
  const std::size_t newest = (next_end_ + slow_line_ends_.size() - 1) % slow_line_ends_.size();
  const TimePoint start = std::max(handed + timing_.transfer_delay, slow_line_ends_[newest]);
  slow_line_ends_[next_end_] = start + timing_.slowest_byte_time;
  handed_[next_end_] = handed;
  next_end_ = (next_end_ + 1) % slow_line_ends_.size();
  due_ += timing_.clock_period;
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
