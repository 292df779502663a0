#include "host/windows/console_break.h"

#include <atomic>

namespace ospush7 {
namespace {

// The only process-wide state: the break flag, and the two events of the handler's thread.
std::atomic<bool> break_flag{false};
// The control event behind the last request; kNoEvent when the host raised it.
constexpr DWORD kNoEvent = 0xFFFFFFFF;
std::atomic<DWORD> break_source{kNoEvent};
HANDLE break_event = nullptr;
HANDLE ended_event = nullptr;

// Windows allows about five seconds after a close event before it ends the process itself.
constexpr DWORD kEndWaitMilliseconds = 4000;

void RaiseFlag() {
  break_flag.store(true);
  if (break_event != nullptr) SetEvent(break_event);
}

BOOL WINAPI OnControlEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break_source.store(type);
      RaiseFlag();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break_source.store(type);
      RaiseFlag();
      WaitForSingleObject(ended_event, kEndWaitMilliseconds);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ConsoleBreak::Install() {
  if (break_event == nullptr) break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ended_event == nullptr) ended_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

bool ConsoleBreak::Pending() const {
  return break_flag.load();
}

void ConsoleBreak::Raise() {
  RaiseFlag();
}

void ConsoleBreak::Clear() {
  break_flag.store(false);
  if (break_event != nullptr) ResetEvent(break_event);
}

std::string ConsoleBreak::Source() const {
  switch (break_source.load()) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "closing the console window";
    case CTRL_LOGOFF_EVENT:
      return "the user logging off";
    case CTRL_SHUTDOWN_EVENT:
      return "the shutdown of Windows";
    default:
      return {};
  }
}

HANDLE ConsoleBreak::Event() const {
  return break_event;
}

void ConsoleBreak::SignalProgramEnded() {
  if (ended_event != nullptr) SetEvent(ended_event);
}

}  // namespace ospush7
