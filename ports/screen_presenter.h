#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// A run of cells on one row that changed, 1-based.
struct CellRun {
  int row = 1;
  int column = 1;
  int length = 1;
  bool operator==(const CellRun&) const = default;
};

// What the console's grid hands the platform to show: every cell as a code page 437 byte, what
// changed since the last update, and the cursor. Refers to the console's storage: good only
// during the call it is passed to.
struct ScreenUpdate {
  ScreenSize size;
  // W x H code page 437 bytes, row by row; the screen shows each as its glyph, in light grey on
  // black.
  BytesView cells;
  // The whole grid moved up this many rows (at most H) before the changes below were made.
  int scrolled_rows = 0;
  // The cells written since, row by row, left to right; each holds what `cells` holds now.
  std::span<const CellRun> changed;
  // 1-based; with wrap pending the cursor stands on the last cell of the screen.
  int cursor_row = 1;
  int cursor_column = 1;
  bool wrap_pending = false;
  // Whether the cursor mark is shown at the cursor.
  bool cursor_shown = false;

  std::uint8_t CodeAt(int row, int column) const {
    return static_cast<std::uint8_t>(
        cells[static_cast<std::size_t>(row - 1) * size.columns + (column - 1)]);
  }
  bool HasChanges() const { return scrolled_rows > 0 || !changed.empty(); }
};

// The platform's screen as the console presents its grid on it: escape sequences on a terminal,
// cell writes on a Windows console. The console calls Start once, Present for every flush and
// Finish once at the end.
class ScreenPresenter {
 public:
  virtual ~ScreenPresenter() = default;

  // Takes the screen for the grid: the cursor mark hidden, nothing scrolls by itself.
  virtual void Start() = 0;
  // Brings the screen up to date with the update. A screen that takes nothing (a blocked
  // terminal with a break pending) is drawn in full at the next Present.
  virtual void Present(const ScreenUpdate& update) = 0;
  // The last Present, then the screen given back: the cursor mark shown at the cursor, every
  // mode the presenter set undone; with new_row, the cursor then goes to column 1 of the next
  // row, the screen scrolling one row at the bottom, so that what follows starts on a row of its
  // own.
  virtual void Finish(const ScreenUpdate& update, bool new_row) = 0;
};

}  // namespace ospush7
