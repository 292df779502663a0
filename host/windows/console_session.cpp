#include "host/windows/console_session.h"

#include <windows.h>

#include "host/windows/console_break.h"
#include "host/windows/crash_guard.h"

namespace ospush7 {
namespace {

// Lets a close, logoff or shutdown handler return once the console has been given back.
struct EndSignal {
  explicit EndSignal(ConsoleBreak& breaks) : breaks(breaks) {}
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  ~EndSignal() { breaks.SignalProgramEnded(); }
  ConsoleBreak& breaks;
};

}  // namespace

std::optional<int> RunOnConsole(const std::function<int(ConsoleSession&)>& run) {
  // The handles of the process's break and crash state; the console and the serial devices are
  // given them.
  ConsoleBreak breaks;
  CrashGuard crash_guard;
  const EndSignal end_signal(breaks);
  const std::unique_ptr<WindowsConsole> console = WindowsConsole::Open({breaks, crash_guard});
  if (!console) return std::nullopt;
  breaks.Install();
  crash_guard.Install();
  if (!console->TakeOver()) return std::nullopt;

  SystemClock clock;
  ConsoleSession session{*console, clock, breaks, crash_guard};
  const int status = run(session);
  console->Restore();
  return status;
}

}  // namespace ospush7
