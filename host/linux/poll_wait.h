#pragma once

#include <optional>

#include "ports/clock.h"

namespace ospush7 {

enum class WaitOutcome {
  kReady,    // the descriptor is ready for the events asked for
  kTimeout,  // the deadline passed first
  kBreak,    // the break flag is set (only when the wait wakes on a break)
  kHangup,   // the descriptor reports hang-up or an error and is not ready
};

enum class BreakWake { kWake, kIgnore };

// Waits until fd is ready for events (POLLIN and/or POLLOUT), until the deadline on the steady
// clock (none: no limit) or, with BreakWake::kWake, until the break flag is set; a break already
// pending returns at once. EINTR is retried against the same absolute deadline.
WaitOutcome WaitForDescriptor(int fd, short events, std::optional<TimePoint> deadline,
                              BreakWake on_break);

}  // namespace ospush7
