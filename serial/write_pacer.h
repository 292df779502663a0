#pragma once

#include <cstdint>

#include "ports/clock.h"
#include "ports/serial_device.h"

namespace ospush7 {

// Hands bytes to a serial line no faster than the line sends them: at most two bytes in flight
// (one shifting out, one waiting behind it), and the line kept as busy as that allows. How it
// waits depends on what the driver shows of its transmitter:
// - "transmitter empty" only: once it is seen, two bytes go back to back; the next pair waits
//   for it again. The wait sleeps until shortly before the pair's expected end, then polls.
// - the out-queue only: a byte goes when the queue is empty and one byte time has passed since
//   the previous one.
// - no line (a pseudo-terminal): a full queue is waited out.
class WritePacer {
 public:
  struct Timing {
    Duration byte_time;           // one character on the line
    Duration wake_early;          // how long before the expected end the sleep ends
    Duration poll_interval;       // between polls around the expected end
    Duration slow_poll_interval;  // between polls once the line is a byte time late
  };

  static Timing TimingFor(const LineFormat& format);

  WritePacer(TransmitLine& line, Clock& clock, const Timing& timing);

  // 0 once the byte has been handed over, or the errno of the driver call that failed.
  int Send(std::uint8_t byte);

 private:
  template <typename Probe>
  int PollUntilReady(TimePoint wake, TimePoint expected_end, Probe probe);
  int WaitForEmptyTransmitter();
  int WaitForEmptyQueue();
  int HandOver(std::uint8_t byte);

  TransmitLine& line_;
  Clock& clock_;
  Timing timing_;
  // Bytes handed over since the transmitter was last seen empty; 2 until it has been seen once.
  int in_flight_ = 2;
  TimePoint line_free_at_{};  // when the bytes handed over are expected to have left the line
  TimePoint last_handed_at_{};
};

}  // namespace ospush7
