#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/windows/cell_screen.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The program's console window as the console's terminal. The renderer's output is applied to a
// cell grid of its own and presented with the console's cell functions (WriteConsoleOutputW,
// ScrollConsoleScreenBufferW, SetConsoleCursorPosition, SetConsoleCursorInfo): no VT sequence
// ever reaches the console. Keys come from ReadConsoleInputW and are handed on as the bytes a
// terminal would send. The input mode and the cursor's shape and visibility found at the start
// are put back by Restore() and, on every other way out, by the destructor; the buffer outside
// the visible window is never touched.
class WindowsConsole final : public TerminalIo {
 public:
  // Nothing when the process has no console.
  static std::unique_ptr<WindowsConsole> Open();

  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // Keys without line editing or echo; Ctrl+C stays a control event. False when refused.
  bool TakeOver();
  void Restore();

  // The visible window; 80 by 25 where the console reports nothing, at most 1,000 either way.
  ScreenSize Size() const { return size_; }

  bool Write(std::string_view bytes) override;
  ReadResult Read(std::string& out, std::optional<TimePoint> deadline) override;
  // After a window or buffer size change, or cells the console refused: the window's size now,
  // and the cells are drawn again where the window is.
  std::optional<ScreenSize> ScreenLost() override;
  void DiscardInput() override;
  // Every Enter is told by its virtual-key code, so no byte needs the typed-ahead rule.
  std::size_t TypedAheadBytes() const override { return 0; }

 private:
  WindowsConsole(HANDLE input, HANDLE output, COORD origin, ScreenSize size);
  bool Present();
  // Takes the key events waiting, up to and including an Escape key. Sets screen_lost_ for a
  // size change. False when the console cannot be read.
  bool TakeWaitingKeys(std::string& out);
  // Waits for the input handle, or the break event, until the deadline.
  DWORD WaitMilliseconds(std::optional<TimePoint> deadline) const;

  HANDLE input_;
  HANDLE output_;
  COORD origin_;  // the window's top left cell in the buffer
  ScreenSize size_;
  CellScreen screen_;
  std::vector<CHAR_INFO> row_cells_;
  DWORD original_input_mode_ = 0;
  CONSOLE_CURSOR_INFO original_cursor_{};
  bool taken_ = false;
  bool screen_lost_ = false;
  // The Escape key was handed over: the decoder is given its time to take it as Esc alone.
  bool escape_delivered_ = false;
};

}  // namespace ospush7
