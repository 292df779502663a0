#pragma once

namespace ospush7 {

struct ScreenEvents {
  bool resized = false;
  bool continued = false;
  bool Any() const { return resized || continued; }
};

// SIGWINCH (the terminal was resized) and SIGCONT (the program was stopped and continued; the
// shell may have changed the terminal's settings and drawn on its screen meanwhile). The handlers
// only set process-wide flags and wake the terminal's wait; this handle is the only way to them,
// and the flags are taken in the main flow.
class ScreenSignals {
 public:
  // Installs the handlers with SA_RESTART; once, before the terminal is taken.
  void Install();

  // Whether a screen signal arrived since the last take (async-signal-safe to look at).
  bool Pending() const;
  // The events since the last take; clears them.
  ScreenEvents Take();

  // A descriptor that becomes readable when a screen signal arrives; -1 before Install().
  // DrainWake() takes its bytes out.
  int WakeFd() const;
  void DrainWake();
};

}  // namespace ospush7
