#pragma once

#include <functional>
#include <optional>

#include "host/windows/console_break.h"
#include "host/windows/crash_guard.h"
#include "host/windows/windows_console.h"
#include "ports/clock.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// What a run on the Windows console is given: the console, and the handles of the process's
// break and crash state for the devices it opens.
struct ConsoleSession {
  WindowsConsole& console;
  Clock& clock;
  ConsoleBreak& break_request;
  CrashGuard& crash_guard;
};

// The start and the end of a run on the process's console. Without a console: nothing, and
// nothing touched. Otherwise the control handler
// is installed, the console is taken, run() runs, and the console's input mode and cursor are put
// back (also when run() throws); returns run()'s status.
std::optional<int> RunOnConsole(const std::function<int(ConsoleSession&)>& run);

}  // namespace ospush7
