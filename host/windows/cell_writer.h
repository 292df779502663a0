#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ports/screen_presenter.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// A rectangle of cells for one WriteConsoleOutputW call, 0-based in the window: whole rows, or
// the changed part of one row. The cells are the glyphs as UTF-16, row by row.
struct CellBlock {
  int row = 0;
  int column = 0;
  int width = 0;
  int height = 0;
  std::u16string cells;
};

// Where the console's cursor goes, 0-based in the window.
struct CursorPlace {
  int row = 0;
  int column = 0;
  bool operator==(const CursorPlace&) const = default;
};

// What a console window is to be given to show one update.
struct CellWrites {
  std::vector<CellBlock> blocks;
  // The cursor's mark, when it changes.
  std::optional<bool> cursor_visible;
  // Where the cursor goes: the grid's cursor, also while its mark is hidden (wine's console,
  // with a hidden cursor left at another cell, showed keys typed later at that cell).
  std::optional<CursorPlace> cursor;
};

// Turns the grid's updates into cell writes for a console window that shows the grid from its
// top left cell. A scroll is drawn as the rows it leaves, never as a scroll of the console's
// buffer, so no console can show stale rows; the changed cells of a row are one block, and whole
// rows one below the other are one block. Pure, so that it is tested without a console.
class CellWriter {
 public:
  // The window is taken blank with the cursor's mark hidden (see WindowsConsole::Start).
  CellWriter() = default;

  CellWrites Writes(const ScreenUpdate& update);
  // The writes of the end: the update with the cursor's mark shown at the cursor; with new_row,
  // the cursor at the start of the next row, the window's rows drawn one row higher when the
  // cursor is on the bottom row.
  CellWrites FinalWrites(const ScreenUpdate& update, bool new_row);
  // The window may not show what was written (its cells were refused, or it moved): the next
  // writes draw every row.
  void DrawAllNext() { draw_all_ = true; }

 private:
  bool draw_all_ = false;
  bool cursor_visible_ = false;
};

}  // namespace ospush7
