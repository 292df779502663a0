#include "host/windows/console_session.h"

#include <windows.h>

#include <string_view>

#include "host/windows/console_break.h"
#include "host/windows/crash_guard.h"

namespace ospush7 {
namespace {

int NoTerminal() {
  constexpr std::string_view kMessage = "ospush7: no terminal\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage.data(), static_cast<DWORD>(kMessage.size()),
            &written, nullptr);
  return 1;
}

// Lets a close, logoff or shutdown handler return once the console has been given back.
struct EndSignal {
  EndSignal() = default;
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  ~EndSignal() { SignalProgramEnded(); }
};

}  // namespace

int RunOnConsole(const std::function<int(ConsoleSession&)>& run) {
  const EndSignal end_signal;
  const std::unique_ptr<WindowsConsole> console = WindowsConsole::Open();
  if (!console) return NoTerminal();
  InstallConsoleBreakHandler();
  InstallCrashGuard();
  if (!console->TakeOver()) return NoTerminal();

  SystemClock clock;
  ConsoleBreakRequest break_request;
  ConsoleSession session{*console, clock, break_request};
  const int status = run(session);
  console->Restore();
  return status;
}

}  // namespace ospush7
