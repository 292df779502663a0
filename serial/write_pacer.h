#pragma once

#include <cstdint>

#include "ports/clock.h"
#include "ports/serial_device.h"

namespace ospush7 {

// Hands bytes to a serial line no faster than the line sends them: at most two bytes in flight
// (one shifting out, one waiting behind it; on a USB adapter a third may wait in the kernel for
// the next USB frame), and the line kept as busy as that allows. How it
// waits depends on the kind of device:
// - a UART, which shows "transmitter empty" only: once it is seen, two bytes go back to back;
//   the next pair waits for it again. The wait sleeps until shortly before the pair's expected
//   end, then polls.
// - a USB adapter, whose status lags the wire and whose own buffer cannot be seen: by the clock,
//   one byte every clock_period (a little longer than a byte, so that an adapter whose baud
//   clock runs a few per cent slow never falls behind), and never while the kernel still holds
//   bytes for it (the adapter is backed up). A late wake-up is made up for by at most
//   clock_catch_up; a pause is not made up for.
// - no line (a pseudo-terminal): a full queue is waited out.
// A byte that waits for room when a break request comes is not handed over (ECANCELED).
class WritePacer {
 public:
  struct Timing {
    Duration byte_time;            // one character on the line
    Duration wake_early;           // how long before the expected end the sleep ends
    Duration poll_interval;        // between polls around the expected end
    Duration slow_poll_interval;   // between polls once the line is a byte time late
    Duration clock_period;         // between two bytes paced by the clock
    Duration clock_catch_up;       // how much of a late wake-up the clock pacing makes up for
    Duration queue_poll_interval;  // between looks at a backed-up kernel queue
  };

  static Timing TimingFor(const LineFormat& format);

  WritePacer(TransmitLine& line, Clock& clock, const Timing& timing);

  // 0 once the byte has been handed over, or the errno of the driver call that failed.
  int Send(std::uint8_t byte);

 private:
  template <typename Probe>
  int PollUntilReady(TimePoint wake, TimePoint expected_end, Duration interval, Probe probe);
  int WaitForEmptyTransmitter();
  int WaitForClockAndEmptyQueue();
  int HandOver(std::uint8_t byte);

  TransmitLine& line_;
  Clock& clock_;
  Timing timing_;
  // Bytes handed over since the transmitter was last seen empty; 2 until it has been seen once.
  int in_flight_ = 2;
  TimePoint line_free_at_{};  // when the bytes handed over are expected to have left the line
  TimePoint clock_due_{};     // when the clock pacing lets the next byte go
};

}  // namespace ospush7
