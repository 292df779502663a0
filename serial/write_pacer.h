#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ports/clock.h"
#include "ports/long_wait.h"
#include "ports/serial_device.h"

namespace ospush7 {

// Hands bytes to a serial line no faster than the line sends them, and keeps the line as busy as
// its bound on bytes in flight allows. How it waits depends on the kind of device:
// - a UART, which shows "transmitter empty" only: at most two bytes in flight (one shifting out,
//   one waiting). Once the transmitter is seen empty, two bytes go back to back; the next pair
//   waits for it again. The wait sleeps until shortly before the pair's expected end (earlier by
//   as much as most sleeps have lately been ending late), then reads the status at short intervals
//   without sleeping, so the line's idle time per pair is about one status read, not a wake-up.
// - a USB adapter, whose status lags the wire and whose own buffer cannot be seen: by a schedule
//   on the clock. Every byte has a due time, the previous byte's plus clock_period (a little
//   longer than a byte, so an adapter whose baud clock runs a few per cent slow never falls
//   behind). A late wake-up sends at once what has fallen due, as long as a model of the line on
//   the slowest baud clock allowed keeps at most most_ahead bytes handed over and not yet sent;
//   the schedule never lets a byte go before that model has room for it. Never while the kernel
//   holds more than the bytes handed over within the last USB frame (the adapter is backed up);
//   the time it is behind is not made up for. A schedule more than catch_up_limit
//   behind (the program paused) starts again from the present. A hold longer than kLongWait is
//   a stall: long_wait is told, and again after each further kLongWait of holding.
// - no line (a pseudo-terminal): a full queue is waited out.
// A byte that waits for room when a break request comes is not handed over (ECANCELED).
class WritePacer {
 public:
  struct Timing {
    Duration byte_time;  // one character on the line
    // A UART.
    Duration wake_early;          // how long before the expected end the sleep ends, beyond
                                  // how late sleeps have been ending
    Duration most_wake_late;      // the most lateness of sleeps taken into account
    Duration status_interval;     // between status reads around the expected end, spun
    Duration spin_limit;          // how long past the expected end the status is read that often
    Duration poll_interval;       // between sleeping polls after that
    Duration slow_poll_interval;  // between polls once the line is a byte time late
    // A USB adapter.
    Duration clock_period;         // between the due times of two bytes
    Duration slowest_byte_time;    // a character on the slowest baud clock an adapter may have
    Duration transfer_delay;       // how long a byte may wait in the kernel for the next USB frame
    int most_ahead;                // bytes handed over and not yet off that slowest line
    Duration catch_up_limit;       // how far behind its schedule the pacing still catches up
    Duration queue_poll_interval;  // between looks at a backed-up kernel queue
  };

  static Timing TimingFor(const LineFormat& format);

  WritePacer(TransmitLine& line, Clock& clock, const Timing& timing,
             LongWaitListener* long_wait = nullptr);

  // 0 once the byte has been handed over, or the errno of the driver call that failed.
  int Send(std::uint8_t byte);

 private:
  int WaitForEmptyTransmitter();
  void LearnWakeUp(Duration late);
  int WaitForScheduleAndEmptyQueue();
  void Scheduled(TimePoint handed);
  int HandOver(std::uint8_t byte);

  TransmitLine& line_;
  Clock& clock_;
  Timing timing_;
  LongWaitListener* long_wait_;
  // A UART: bytes handed over since the transmitter was last seen empty; 2 until it has been
  // seen once.
  int in_flight_ = 2;
  TimePoint line_free_at_{};  // when the bytes handed over are expected to have left the line
  static constexpr std::size_t kRecentWakeUps = 32;
  std::array<Duration, kRecentWakeUps> recent_late_{};  // how late the last sleeps ended
  std::size_t next_late_ = 0;
  Duration wake_late_{};  // how late they end, most of the time
  // A USB adapter.
  TimePoint due_{};  // the next byte's due time
  // When each of the last most_ahead bytes was handed over and leaves the slowest line, oldest
  // at next_end_.
  std::vector<TimePoint> slow_line_ends_;
  std::vector<TimePoint> handed_;
  std::size_t next_end_ = 0;
};

}  // namespace ospush7
