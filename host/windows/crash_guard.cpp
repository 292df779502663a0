#include "host/windows/crash_guard.h"

#include <atomic>
#include <csignal>

namespace ospush7 {
namespace {

// The only process-wide state: what a crash on any thread must put back, set by the main thread
// before it is needed.
struct Guarded {
  std::atomic<HANDLE> input{nullptr};
  DWORD input_mode = 0;
  std::atomic<HANDLE> output{nullptr};
  CONSOLE_CURSOR_INFO cursor{};
  std::atomic<HANDLE> port{nullptr};
  std::atomic<bool> done{false};
};
Guarded guarded;

void PutBack() {
  if (guarded.done.exchange(true)) return;
  if (const HANDLE port = guarded.port.exchange(nullptr); port != nullptr) {
    EscapeCommFunction(port, CLRDTR);
    EscapeCommFunction(port, CLRRTS);
    CloseHandle(port);
  }
  if (const HANDLE input = guarded.input.load(); input != nullptr) {
    SetConsoleMode(input, guarded.input_mode);
  }
  if (const HANDLE output = guarded.output.load(); output != nullptr) {
    CONSOLE_CURSOR_INFO cursor = guarded.cursor;
    if (cursor.dwSize == 0) cursor = {25, TRUE};
    SetConsoleCursorInfo(output, &cursor);
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  PutBack();
  // The process ends with the exception's code, as it would have, but without the system's
  // report or a debugger.
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void OnAbort(int) {
  PutBack();
  // abort() goes on to end the process with status 3.
}

}  // namespace

void CrashGuard::Install() {
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
}

void CrashGuard::SetConsole(HANDLE input, DWORD input_mode, HANDLE output,
                            const CONSOLE_CURSOR_INFO& cursor) {
  guarded.input.store(nullptr);
  guarded.output.store(nullptr);
  guarded.input_mode = input_mode;
  guarded.cursor = cursor;
  guarded.input.store(input);
  guarded.output.store(output);
}

void CrashGuard::SetPort(HANDLE port) {
  guarded.port.store(port);
}

}  // namespace ospush7
