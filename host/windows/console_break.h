#pragma once

#include <windows.h>

#include <string>

#include "ports/break_request.h"

namespace ospush7 {

// The operator's break request on Windows: Ctrl+C, Ctrl+Break, closing the console window,
// logoff and shutdown, all seen by one console control handler. The handler runs on a thread of
// its own; it sets an atomic flag and an event that waits can watch.
void InstallConsoleBreakHandler();

// Set by the handler; also raised by the host when the console goes away.
bool ConsoleBreakPending();
void RaiseConsoleBreak();
void ClearConsoleBreak();
// What made the last request ("Ctrl+C", "closing the console window"); empty when not known.
std::string ConsoleBreakSource();

// A manual-reset event that is set while the break request is pending.
HANDLE ConsoleBreakEvent();

// Windows ends the process as soon as the handler returns from a close, logoff or shutdown
// event; the handler waits (at most a few seconds) until the program has closed its port and
// given the console back, which it signals here.
void SignalProgramEnded();

class ConsoleBreakRequest final : public BreakRequest {
 public:
  bool Pending() const override { return ConsoleBreakPending(); }
  void Clear() override { ClearConsoleBreak(); }
  std::string Source() const override { return ConsoleBreakSource(); }
};

}  // namespace ospush7
