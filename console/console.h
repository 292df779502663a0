#pragma once

#include <cstdint>
#include <optional>

#include "console/bytes.h"
#include "console/program_end.h"
#include "console/screen_grid.h"
#include "host/break_request.h"
#include "host/clock.h"
#include "host/terminal_io.h"

namespace ospush7 {

// How glyphs of code page 437 reach the terminal.
enum class GlyphMode {
  kUtf8,   // every byte as its code page 437 character in UTF-8
  kAscii,  // 0x20-0x7E as themselves, everything else as '?'
};

// The program's console: the cell grid, the item placement rule, line input, the break checks
// and the frame-limited presentation of the grid on the terminal.
class Console {
 public:
  Console(TerminalIo& terminal, Clock& clock, BreakRequest& break_request, ScreenSize size,
          GlyphMode glyphs);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void ClearScreen();
  void PrintText(BytesView text);
  void PrintNumber(float value, ProgramPosition at);
  void EndLine();
  void PlaceCursor(std::int16_t row, std::int16_t column, ProgramPosition at);
  Bytes InputText();

  // The screen part of ReportFailure: "Error", code, " at pgm-ctr:", position, below the cursor.
  void ShowFailureReport(int code, std::optional<int> position);

  // Presents every change on the terminal now (before sleeps and at the end).
  void Flush();
  // Presents the final screen and gives the terminal back: cursor shown at the grid's cursor,
  // attributes reset, auto-wrap on. Called once by the program's end point.
  void Finish();

  const ScreenGrid& Screen() const;

 private:
  // Members are the console implementation's own.
};

}  // namespace ospush7
