#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/program_end.h"
#include "console/key_decoder.h"
#include "console/screen_frame.h"
#include "console/screen_grid.h"
#include "console/terminal_presenter.h"
#include "ports/break_request.h"
#include "ports/clock.h"
#include "ports/screen_presenter.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The program's console: the cell grid, the item placement rule, line input, the break checks
// and the frame-limited presentation of the grid on the platform's screen.
class Console {
 public:
  Console(TerminalInput& keys, ScreenPresenter& screen, Clock& clock, BreakRequest& break_request,
          ScreenSize size);
  // On a terminal that takes escape sequences, presented by a TerminalPresenter of its own.
  Console(TerminalIo& terminal, Clock& clock, BreakRequest& break_request, ScreenSize size,
          GlyphMode glyphs);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void ClearScreen();
  void PrintText(BytesView text);
  void PrintNumber(float value, ProgramPosition at);
  void EndLine();
  // placing: what is placed there, for the cause when the row is below the screen ("the
  // progress line"); without it the failure has no cause in words.
  void PlaceCursor(std::int16_t row, std::int16_t column, ProgramPosition at,
                   std::string_view placing = {});
  Bytes InputText();

  // The screen part of ReportFailure: "Error", code, " at pgm-ctr:", position, below the cursor.
  void ShowFailureReport(int code, std::optional<int> position);

  // Presents every change on the terminal now (before sleeps and at the end).
  void Flush();
  // Presents the final screen and gives the screen back: cursor shown at the grid's cursor, on a
  // row of its own. Called once by the program's end point.
  void Finish();

  const ScreenGrid& Screen() const;

 private:
  // The break check: with the request set, it is cleared, every waiting key is thrown away and
  // the program ends.
  void CheckBreak();
  [[noreturn]] void EndAtBreak();
  // The placement rule of PrintText for an item, then the item itself.
  void PlaceAndWrite(BytesView text);
  Key WaitForKey();
  void EraseLastCharacter(Bytes& entry);
  // Flushes when the last flush is at least kFrameTime ago.
  void FlushIfDue();

  TerminalInput& terminal_;
  std::optional<TerminalPresenter> own_screen_;
  ScreenPresenter& screen_;
  Clock& clock_;
  BreakRequest& break_request_;
  ScreenGrid grid_;
  ScreenFrame frame_;
  bool cursor_shown_ = false;
  KeyDecoder decoder_;
  TimePoint last_flush_;
  std::string input_;
  bool finished_ = false;
};

}  // namespace ospush7
