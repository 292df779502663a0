#include "host/linux/terminal_session.h"

#include <string_view>

#include "host/linux/crash_guard.h"
#include "host/linux/screen_signals.h"

namespace ospush7 {
std::optional<int> RunOnControllingTerminal(std::string_view undo_bytes,
                                            const std::function<int(TerminalSession&)>& run) {
  const std::unique_ptr<LinuxTerminal> terminal = LinuxTerminal::Open();
  if (!terminal) return std::nullopt;
  InstallBreakSignals();
  InstallScreenSignals();
  InstallCrashGuard();
  const GlyphMode glyphs = GlyphModeFromLocale();
  if (!terminal->TakeOver(undo_bytes)) return std::nullopt;

  SystemClock clock;
  SignalBreakRequest break_request;
  TerminalSession session{*terminal, clock, break_request, glyphs};
  // The terminal's destructor puts the settings back on an unwinding path.
  const int status = run(session);
  terminal->Restore();
  return status;
}

}  // namespace ospush7
