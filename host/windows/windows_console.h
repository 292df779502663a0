#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/windows/cell_writer.h"
#include "host/windows/console_break.h"
#include "host/windows/crash_guard.h"
#include "ports/screen_presenter.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The program's console window as the console's screen and keys. The window is the grid: taken
// blank at the start, its changed rows and cells written with WriteConsoleOutputW, the cursor
// placed with SetConsoleCursorPosition and SetConsoleCursorInfo; no VT sequence ever reaches the
// console. Keys come from ReadConsoleInputW and are handed on as the bytes a terminal would
// send. The input mode and the cursor's shape and visibility found at the start are put back by
// Restore() and, on every other way out, by the destructor; the buffer outside the visible window
// is never touched.
class WindowsConsole final : public TerminalInput, public ScreenPresenter {
 public:
  // Nothing when the process has no console.
  // Its waits end on a break request of breaks, which it raises when the console goes away; the
  // crash guard is told what to put back while the console is taken.
  struct Handles {
    ConsoleBreak& breaks;
    CrashGuard& crash_guard;
  };
  static std::unique_ptr<WindowsConsole> Open(Handles handles);

  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // Keys without line editing or echo; Ctrl+C stays a control event. False when refused.
  bool TakeOver();
  void Restore();

  // The visible window; 80 by 25 where the console reports nothing, at most 1,000 either way.
  ScreenSize Size() const { return size_; }

  // Blanks every cell of the window and hides the cursor's mark.
  void Start() override;
  // After a window or buffer size change, or cells the console refused, every row is drawn
  // again where the window is now (clipped to the buffer).
  void Present(const ScreenUpdate& update) override;
  void Finish(const ScreenUpdate& update, bool new_row) override;

  ReadResult Read(std::string& out, std::optional<TimePoint> deadline) override;
  void DiscardInput() override;
  // Every Enter is told by its virtual-key code, so no byte needs the typed-ahead rule.
  std::size_t TypedAheadBytes() const override { return 0; }

 private:
  WindowsConsole(HANDLE input, HANDLE output, COORD origin, ScreenSize size, Handles handles);
  // Writes the blocks and places the cursor. False when the console refused a call.
  bool Apply(const CellWrites& writes);
  bool WriteBlock(const CellBlock& block);
  void PlaceCursor(const CellWrites& writes);
  // After a refused call: drawn again in full at the next Present, or a break when the console
  // is gone.
  void Refused();
  // Where the window is now; every row is drawn again there.
  void FollowWindow();
  // Takes the key events waiting, up to and including an Escape key. Sets screen_lost_ for a
  // size change. False when the console cannot be read.
  bool TakeWaitingKeys(std::string& out);
  // Waits for the input handle, or the break event, until the deadline.
  DWORD WaitMilliseconds(std::optional<TimePoint> deadline) const;

  HANDLE input_;
  HANDLE output_;
  Handles handles_;
  COORD origin_;  // the window's top left cell in the buffer
  ScreenSize size_;
  CellWriter writer_;
  std::vector<CHAR_INFO> block_cells_;  // kept between writes so its buffer is reused
  DWORD original_input_mode_ = 0;
  CONSOLE_CURSOR_INFO original_cursor_{};
  bool taken_ = false;
  bool screen_lost_ = false;
  // The Escape key was handed over: the decoder is given its time to take it as Esc alone.
  bool escape_delivered_ = false;
};

}  // namespace ospush7
