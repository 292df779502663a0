#pragma once

#include <optional>

#include "host/linux/signals.h"
#include "ports/clock.h"

namespace ospush7 {

enum class WaitOutcome {
  kReady,    // the descriptor is ready for the events asked for
  kTimeout,  // the deadline passed first
  kBreak,    // the break flag is set (only when the wait wakes on a break)
  kHangup,   // the descriptor reports hang-up or an error and is not ready
};

// Waits until fd is ready for events (POLLIN and/or POLLOUT), until the deadline on the steady
// clock (none: no limit) or, when breaks is given, until its break flag is set; a break already
// pending returns at once. EINTR is retried against the same absolute deadline.
WaitOutcome WaitForDescriptor(int fd, short events, std::optional<TimePoint> deadline,
                              BreakSignals* breaks);

}  // namespace ospush7
