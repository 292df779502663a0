#pragma once

#include <termios.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/linux/crash_guard.h"
#include "host/linux/owned_fd.h"
#include "host/linux/poll_wait.h"
#include "host/linux/screen_signals.h"
#include "host/linux/signals.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The controlling terminal (/dev/tty) as the console's terminal. Open() only opens it and reads
// its size and settings; TakeOver() puts it into the program's key mode; the settings found at
// the start are put back by Restore() and, on every other way out, by the destructor. Its waits
// end on the break flag and the screen signals of the handles it is given, and it arms the crash
// guard it is given with its settings.
class LinuxTerminal final : public TerminalIo {
 public:
  // Nothing when the process has no controlling terminal.
  struct Handles {
    BreakSignals& breaks;
    ScreenSignals& screen;
    CrashGuard& crash_guard;
  };
  static std::unique_ptr<LinuxTerminal> Open(Handles handles);

  // Only Open() can make the key that the constructor asks for.
  class OpenKey {
    friend LinuxTerminal;
    OpenKey() = default;
  };
  LinuxTerminal(OpenKey, OwnedFd fd, const termios& original, ScreenSize size, Handles handles);

  ~LinuxTerminal() override;
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  // Non-canonical, no echo, Ctrl+\ as the only signal key, no flush on signals; applied at once
  // (TCSANOW), so keys typed before the start stay waiting and are counted. Arms the crash guard
  // with the original settings and the bytes that undo the screen's modes. False when the
  // terminal refuses the settings.
  bool TakeOver(std::string_view undo_bytes);
  // Puts back the settings found at the start, exactly; does nothing the second time. When the
  // last output was given up, the output still queued is discarded first and the undo bytes
  // are written in its place.
  void Restore();

  // TIOCGWINSZ at the start (ReportedSize); 80 x 25 when it cannot be read.
  ScreenSize Size() const { return size_; }
  int Descriptor() const { return fd_.Get(); }

  bool Write(std::string_view bytes) override;
  ReadResult Read(std::string& out, std::optional<TimePoint> deadline) override;
  void DiscardInput() override;
  std::optional<ScreenSize> ScreenLost() override;
  std::size_t TypedAheadBytes() const override { return typed_ahead_; }

 private:
  OwnedFd fd_;
  termios original_;
  ScreenSize size_;
  Handles handles_;
  // Writes every byte; false when given up (a break while the terminal takes nothing, or the
  // terminal gone).
  bool WriteAll(std::string_view bytes);
  // Writes what the terminal takes within a short while, whatever the break flag says.
  void WriteBriefly(std::string_view bytes);
  // Writes the bytes, waiting for room until the deadline (none: no limit) or, when breaks is
  // given, a break; kReady once every byte went, else what ended the writing.
  WaitOutcome WriteWaiting(std::string_view bytes, std::optional<TimePoint> until,
                           BreakSignals* breaks);

  bool taken_ = false;
  std::string undo_bytes_;
  bool output_given_up_ = false;  // the last Write was given up
  std::size_t typed_ahead_ = 0;
};

// The terminal's size as it reports it now (TIOCGWINSZ), through ScreenSizeFromReported. Nothing
// when it cannot be read.
std::optional<ScreenSize> ReportedSize(int fd);

// The termios settings of the program's key mode, made from the settings found at the start.
termios ProgramKeyMode(const termios& original);

// kUtf8 when the locale's codeset (LC_CTYPE from the environment) is UTF-8, else kAscii. The
// process's own locale stays "C".
GlyphMode GlyphModeFromLocale();

}  // namespace ospush7
