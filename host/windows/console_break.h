#pragma once

#include <windows.h>

#include <string>

#include "ports/break_request.h"

namespace ospush7 {

// The operator's break request on Windows: Ctrl+C, Ctrl+Break, closing the console window,
// logoff and shutdown, all seen by one console control handler. The handler runs on a thread of
// its own; it sets a process-wide atomic flag and an event that waits can watch, and this handle
// is the only way to them. The session makes one and hands it to the console and the serial
// devices.
class ConsoleBreak final : public BreakRequest {
 public:
  // Installs the control handler; once, before the console is taken.
  void Install();

  // Set by the handler; also raised by the host when the console goes away.
  bool Pending() const override;
  void Clear() override;
  void Raise();
  // What made the last request ("Ctrl+C", "closing the console window"); empty when not known.
  std::string Source() const override;

  // A manual-reset event that is set while the break request is pending.
  HANDLE Event() const;

  // Windows ends the process as soon as the handler returns from a close, logoff or shutdown
  // event; the handler waits (at most a few seconds) until the program has closed its port and
  // given the console back, which it signals here.
  void SignalProgramEnded();
};

}  // namespace ospush7
