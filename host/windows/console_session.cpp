#include "host/windows/console_session.h"

#include <windows.h>

#include "host/windows/console_break.h"
#include "host/windows/crash_guard.h"

namespace ospush7 {
namespace {

// Lets a close, logoff or shutdown handler return once the console has been given back.
struct EndSignal {
  EndSignal() = default;
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  ~EndSignal() { SignalProgramEnded(); }
};

}  // namespace

std::optional<int> RunOnConsole(const std::function<int(ConsoleSession&)>& run) {
  const EndSignal end_signal;
  const std::unique_ptr<WindowsConsole> console = WindowsConsole::Open();
  if (!console) return std::nullopt;
  InstallConsoleBreakHandler();
  InstallCrashGuard();
  if (!console->TakeOver()) return std::nullopt;

  SystemClock clock;
  ConsoleBreakRequest break_request;
  ConsoleSession session{*console, clock, break_request};
  const int status = run(session);
  console->Restore();
  return status;
}

}  // namespace ospush7
