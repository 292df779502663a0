#pragma once

#include <optional>
#include <string>

#include "ports/clock.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The terminal's input as one read of it sees it.
class KeySource {
 public:
  enum class Look {
    kData,     // bytes were appended
    kNothing,  // nothing waits
    kGone,     // end of input or a read error: the terminal went away
  };
  enum class Wait { kReady, kTimeout, kBreak, kScreenLost, kGone };

  virtual ~KeySource() = default;
  // Appends what waits, without waiting.
  virtual Look TakeWaiting(std::string& out) = 0;
  // Waits until input waits, the deadline (none: no limit) passes, a break request or a screen
  // event comes.
  virtual Wait WaitForInput(std::optional<TimePoint> deadline) = 0;
};

// One read of the terminal: what waits comes first, and a break is reported only once a look
// finds nothing. The break key arrives in the same burst as the keys typed before it, and the
// line discipline hands those to readers only after it has raised the signal, so a wait that the
// break ends is followed by one more look. kClosed when the terminal went away.
TerminalIo::ReadResult ReadKeysFirst(KeySource& source, std::string& out,
                                     std::optional<TimePoint> deadline);

}  // namespace ospush7
