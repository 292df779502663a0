#pragma once

#include <array>
#include <csignal>
#include <string>

#include "ports/break_request.h"

namespace ospush7 {

// The signals that set the break flag.
inline constexpr std::array kBreakSignals{SIGQUIT, SIGINT, SIGTERM, SIGHUP};

// The break request of the program over the process's one break flag: SIGQUIT (Ctrl+\ from the
// terminal driver), SIGINT, SIGTERM and SIGHUP set it. The flag and its wake-up pipe are process
// state, because the signal handler writes them; this handle is the only way to them. The
// session makes one and hands it to every device whose waits end on a break.
class BreakSignals final : public BreakRequest {
 public:
  // Installs the handlers with SA_RESTART; once, before the terminal is taken.
  void Install();

  // Whether a break signal arrived since the last Clear(). Async-signal-safe.
  bool Pending() const override;
  void Clear() override;
  // What set the flag last, kept after Clear(): Ctrl+\ (SIGQUIT from the terminal driver),
  // "SIGQUIT", "SIGINT", "SIGTERM", "SIGHUP", "a hang-up of the terminal" or "the end of the
  // terminal's input"; empty before any break.
  std::string Source() const override;
  // Sets the flag as a break signal would (the terminal gone without a SIGHUP).
  void Raise();

  // A descriptor that becomes readable when the flag is set, for waits that must wake up on a
  // break: poll it together with the descriptor waited for. -1 before Install().
  int WakeFd() const;
  // Takes stale wake-up bytes out of WakeFd() without touching the flag; for waits that were
  // woken while the flag is clear. A break arriving meanwhile keeps its flag, which waits test
  // first.
  void DrainWake();
};

}  // namespace ospush7
