#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "host/linux/crash_guard.h"
#include "host/linux/linux_terminal.h"
#include "host/linux/signals.h"
#include "ports/clock.h"

namespace ospush7 {

// What a run on the controlling terminal is given: the terminal, and the handles of the process's
// signal state for the devices it opens (the break request is the break signals' flag).
struct TerminalSession {
  LinuxTerminal& terminal;
  Clock& clock;
  BreakSignals& break_request;
  CrashGuard& crash_guard;
  GlyphMode glyphs;
};

// The start and the end of a run on the controlling terminal, shared by ospush7 and its test
// probes. Without a controlling terminal: nothing, and nothing touched. Otherwise the break signals
// and the crash guard are installed, the terminal is taken, run() runs, and the terminal settings
// found at the start are put back (also when run() throws); returns run()'s status.
std::optional<int> RunOnControllingTerminal(std::string_view undo_bytes,
                                            const std::function<int(TerminalSession&)>& run);

}  // namespace ospush7
