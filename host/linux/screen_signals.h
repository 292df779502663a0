#pragma once

namespace ospush7 {

// SIGWINCH (the terminal was resized) and SIGCONT (the program was stopped and continued; the
// shell may have changed the terminal's settings and drawn on its screen meanwhile). The handlers
// only set flags and wake the terminal's wait; the flags are taken in the main flow. Installed
// with SA_RESTART; call once, before the terminal is taken.
void InstallScreenSignals();

struct ScreenEvents {
  bool resized = false;
  bool continued = false;
  bool Any() const { return resized || continued; }
};

// Whether a screen signal arrived since the last take (async-signal-safe to look at).
bool ScreenEventsPending();
// The events since the last take; clears them.
ScreenEvents TakeScreenEvents();

// A descriptor that becomes readable when a screen signal arrives; -1 before
// InstallScreenSignals(). DrainScreenWakeFd() takes its bytes out.
int ScreenWakeFd();
void DrainScreenWakeFd();

}  // namespace ospush7
