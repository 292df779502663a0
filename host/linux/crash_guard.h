#pragma once

#include <string_view>

struct termios;

namespace ospush7 {

// Last resort on every signal that ends the process and is no break (SIGSEGV, SIGABRT, SIGALRM,
// SIGUSR1, SIGXCPU, the real-time signals, ...): drops the serial port's control lines and closes
// it, then restores the terminal, async-signal-safe, from state prepared here in advance; then
// the signal takes its default course. SIGPIPE and SIGXFSZ are ignored, so the write that raised
// them fails with an errno. What the handler restores is process state, because the handler
// reads it; this handle is the only way to set it, given by the session to the terminal and the
// serial devices.
class CrashGuard {
 public:
  // Installs the handlers; once, before the terminal is taken.
  void Install();
  // The terminal to restore: its fd, the settings found at start and the bytes that undo the
  // program's modes (cursor shown, attributes reset, auto-wrap on). restore_bytes is copied.
  // fd -1 withdraws the terminal (once its settings are back).
  void SetTerminal(int fd, const termios& original, std::string_view restore_bytes);
  // The open serial device whose DTR and RTS go off on a crash; -1 when none is open.
  void SetSerialFd(int fd);
};

}  // namespace ospush7
