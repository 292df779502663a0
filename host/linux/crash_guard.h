#pragma once

#include <string_view>

struct termios;

namespace ospush7 {

// Last resort on every signal that ends the process and is no break (SIGSEGV, SIGABRT, SIGALRM,
// SIGUSR1, SIGXCPU, the real-time signals, ...): drops the serial port's control lines and closes
// it, then restores the terminal, async-signal-safe, from state prepared here in advance; then
// the signal takes its default course. SIGPIPE and SIGXFSZ are ignored, so the write that raised
// them fails with an errno.
void InstallCrashGuard();
// The terminal to restore: its fd, the settings found at start and the bytes that undo the
// program's modes (cursor shown, attributes reset, auto-wrap on). restore_bytes is copied.
// fd -1 withdraws the terminal (once its settings are back).
void CrashGuardSetTerminal(int fd, const termios& original, std::string_view restore_bytes);
// The open serial device whose DTR and RTS go off on a crash; -1 when none is open.
void CrashGuardSetSerialFd(int fd);

}  // namespace ospush7
