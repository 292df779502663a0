#pragma once

#include <windows.h>

namespace ospush7 {

// Last resort on Windows when the program crashes: an exception nothing handles (access
// violation, stack overflow, ...; SetUnhandledExceptionFilter) and the C runtime's abort (abort(),
// std::terminate). The serial port's DTR and RTS go off and it is closed, then the console's
// input mode and cursor are put back as they were found; then the process ends as it would have
// (the exception's code without a report dialog, or abort's status 3). What it puts back is
// process state, because the crash may happen on any thread; this handle is the only way to set
// it, given by the session to the console and the serial devices.
class CrashGuard {
 public:
  // Installs the filter and the abort handler; once, before the console is taken.
  void Install();
  // The console to put back: its input handle and mode, its output handle and cursor as found at
  // the start. Null handles withdraw it (once the console has been given back).
  void SetConsole(HANDLE input, DWORD input_mode, HANDLE output, const CONSOLE_CURSOR_INFO& cursor);
  // The open serial port whose DTR and RTS go off on a crash; null when none is open.
  void SetPort(HANDLE port);
};

}  // namespace ospush7
