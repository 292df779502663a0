/*
 * Alternates between a look that takes what waits and a wait for more, until one of them settles
 * the result.
 */
#include "host/linux/key_reading.h"

namespace ospush7 {

TerminalIo::ReadResult ReadKeysFirst(KeySource& source, std::string& out,
                                     std::optional<TimePoint> deadline) {
  using ReadResult = TerminalIo::ReadResult;
  bool break_seen = false;
  for (;;) {
    switch (source.TakeWaiting(out)) {
      case KeySource::Look::kData:
        return ReadResult::kData;
      case KeySource::Look::kGone:
        return ReadResult::kClosed;
      case KeySource::Look::kNothing:
        break;
    }
    // Reached only when a look made after the break found nothing. If that look finds keys, they
    // go back as kData and this call does not report the break.
    if (break_seen) return ReadResult::kBreak;
    switch (source.WaitForInput(deadline)) {
      case KeySource::Wait::kReady:
        continue;
      case KeySource::Wait::kTimeout:
        return ReadResult::kTimeout;
      case KeySource::Wait::kBreak:
        break_seen = true;
        continue;
      case KeySource::Wait::kScreenLost:
        return ReadResult::kScreenLost;
      case KeySource::Wait::kGone:
        return ReadResult::kClosed;
    }
  }
}

}  // namespace ospush7
