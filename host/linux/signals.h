#pragma once

#include <array>
#include <csignal>
#include <string>

#include "ports/break_request.h"

namespace ospush7 {

// The signals that set the break flag.
inline constexpr std::array kBreakSignals{SIGQUIT, SIGINT, SIGTERM, SIGHUP};

// The break signals: SIGQUIT (Ctrl+\ from the terminal driver), SIGINT, SIGTERM and SIGHUP set
// the process's one break flag. Installed with SA_RESTART; call once, before the terminal is
// taken.
void InstallBreakSignals();

// Whether a break signal arrived since the last ClearBreakFlag(). Async-signal-safe.
bool BreakFlagSet();
// Sets the flag as a break signal would (the terminal gone without a SIGHUP).
void RaiseBreakFlag();
void ClearBreakFlag();
// What set the flag last, kept after ClearBreakFlag(): Ctrl+\ (SIGQUIT from the terminal
// driver), "SIGQUIT", "SIGINT", "SIGTERM", "SIGHUP", "a hang-up of the terminal" or "the end of
// the terminal's input"; empty before any break.
std::string BreakSourceText();

// A descriptor that becomes readable when the break flag is set, for waits that must wake up on
// a break: poll it together with the descriptor waited for. -1 before InstallBreakSignals().
int BreakWakeFd();
// Takes stale wake-up bytes out of BreakWakeFd() without touching the flag; for waits that were
// woken while the flag is clear. A break arriving meanwhile keeps its flag, which waits test first.
void DrainBreakWakeFd();

// The break request of the program, over the process's break flag.
class SignalBreakRequest final : public BreakRequest {
 public:
  bool Pending() const override { return BreakFlagSet(); }
  void Clear() override { ClearBreakFlag(); }
  std::string Source() const override { return BreakSourceText(); }
};

}  // namespace ospush7
