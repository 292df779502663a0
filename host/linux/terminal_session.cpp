#include "host/linux/terminal_session.h"

#include <string_view>

#include "host/linux/crash_guard.h"
#include "host/linux/screen_signals.h"
#include "host/linux/signals.h"

namespace ospush7 {

std::optional<int> RunOnControllingTerminal(std::string_view undo_bytes,
                                            const std::function<int(TerminalSession&)>& run) {
  // The handles of the process's signal state; the terminal and the serial devices are given
  // them.
  BreakSignals breaks;
  ScreenSignals screen;
  CrashGuard crash_guard;
  const std::unique_ptr<LinuxTerminal> terminal =
      LinuxTerminal::Open({breaks, screen, crash_guard});
  if (!terminal) return std::nullopt;
  breaks.Install();
  screen.Install();
  crash_guard.Install();
  const GlyphMode glyphs = GlyphModeFromLocale();
  if (!terminal->TakeOver(undo_bytes)) return std::nullopt;

  SystemClock clock;
  TerminalSession session{*terminal, clock, breaks, crash_guard, glyphs};
  // The terminal's destructor puts the settings back on an unwinding path.
  const int status = run(session);
  terminal->Restore();
  return status;
}

}  // namespace ospush7
