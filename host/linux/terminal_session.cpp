#include "host/linux/terminal_session.h"

#include <unistd.h>

#include <string_view>

#include "host/linux/crash_guard.h"
#include "host/linux/screen_signals.h"

namespace ospush7 {
namespace {

int NoTerminal() {
  constexpr std::string_view kMessage = "ospush7: no terminal\n";
  (void)!write(STDERR_FILENO, kMessage.data(), kMessage.size());
  return 1;
}

}  // namespace

int RunOnControllingTerminal(std::string_view undo_bytes,
                             const std::function<int(TerminalSession&)>& run) {
  const std::unique_ptr<LinuxTerminal> terminal = LinuxTerminal::Open();
  if (!terminal) return NoTerminal();
  InstallBreakSignals();
  InstallScreenSignals();
  InstallCrashGuard();
  const GlyphMode glyphs = GlyphModeFromLocale();
  if (!terminal->TakeOver(undo_bytes)) return NoTerminal();

  SystemClock clock;
  SignalBreakRequest break_request;
  TerminalSession session{*terminal, clock, break_request, glyphs};
  // The terminal's destructor puts the settings back on an unwinding path.
  const int status = run(session);
  terminal->Restore();
  return status;
}

}  // namespace ospush7
