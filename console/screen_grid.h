#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "ports/terminal_io.h"

namespace ospush7 {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;  // light grey on black, the only attribute the program writes
  bool operator==(const Cell&) const = default;
};

// The screen of the program: W x H cells, a cursor (1-based) and the wrap-pending state.
// Every rule of writing, wrapping and scrolling is applied here; a renderer presents it.
class ScreenGrid {
 public:
  explicit ScreenGrid(ScreenSize size);

  ScreenSize Size() const { return size_; }
  int Row() const { return row_; }
  int Column() const { return column_; }
  bool WrapPending() const { return wrap_pending_; }
  Cell At(int row, int column) const;
  // The characters of one row, W bytes.
  Bytes RowText(int row) const;
  // Every cell's character, row by row: W x H bytes.
  BytesView Characters() const { return cells_; }

  // Blanks every cell, cursor to 1,1, wrap pending ends.
  void Clear();
  // The rule for writing characters: each byte into the cell under the cursor, with wrap and
  // scroll.
  void Write(BytesView bytes);
  // Cursor to column 1 of the next row, scrolling on row H (twice when wrap is pending there).
  void EndLine();
  // Moves the cursor; false (and nothing changes) when the cell is not on the grid.
  bool MoveCursor(int row, int column);
  // One step back for Backspace: the cell before the cursor (column W of the row above across a
  // row start) is blanked and the cursor ends on it. False at row 1, column 1.
  bool StepBack();

  // Damage since the last TakeDamage(): rows scrolled up, and the cells changed afterwards.
  struct Damage {
    int scrolled_rows = 0;
    std::vector<bool> changed;  // index (row-1)*W + (column-1)
  };
  Damage TakeDamage();
  bool HasDamage() const;

 private:
  void ScrollUp();
  void Put(std::uint8_t character);
  std::size_t IndexOf(int row, int column) const;

  ScreenSize size_;
  Bytes cells_;  // the characters; every cell is light grey on black
  int row_ = 1;
  int column_ = 1;
  bool wrap_pending_ = false;
  Damage damage_;
  bool has_damage_ = false;
};

}  // namespace ospush7
