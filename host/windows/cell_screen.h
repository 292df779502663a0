#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ports/terminal_io.h"

namespace ospush7 {

// The console renderer's output applied to a grid of UTF-16 cells, as a terminal would apply it,
// so that a console reached through cell functions shows what a terminal shows. It knows the few
// sequences the renderer sends: cursor position (CSI row;col H), cursor forward (CSI n C), scroll
// up (CSI n S), erase all (CSI 2 J), the cursor mark (CSI ?25 h/l), auto-wrap (CSI ?7 h/l, always
// off here: a glyph in the last column leaves the cursor there), SGR (the renderer draws in one
// colour only), and CR LF for the fresh row at the end. Glyphs arrive as UTF-8. Pure, so that it is
// tested without a console.
class CellScreen {
 public:
  explicit CellScreen(ScreenSize size);

  // Applies bytes; a sequence or character cut off at the end waits for the next call.
  void Apply(std::string_view bytes);

  // What changed since the last TakeChanges: rows scrolled up first, then the rows (0-based,
  // first..last, none when first > last) whose cells differ from what the scroll left there.
  struct Changes {
    int scrolled_rows = 0;
    int first_row = 0;
    int last_row = -1;
    bool cursor_moved = false;
    bool cursor_mark_changed = false;
  };
  Changes TakeChanges();
  // Every row, the cursor and its mark count as changed: the next presentation draws it all.
  void MarkAllChanged();

  ScreenSize Size() const { return size_; }
  const std::vector<char16_t>& Cells() const { return cells_; }
  char16_t At(int row, int column) const {
    return cells_[static_cast<std::size_t>(row) * size_.columns + column];
  }
  std::u16string RowText(int row) const;
  // 0-based.
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  bool CursorVisible() const { return cursor_visible_; }

 private:
  // How many bytes at `at` form one unit (a sequence or a character); 0 when it is cut off.
  std::size_t ApplyUnit(std::string_view bytes);
  std::size_t ApplySequence(std::string_view bytes);
  void Put(char16_t character);
  void ScrollUp(int rows);
  void MarkRow(int row);

  ScreenSize size_;
  std::vector<char16_t> cells_;
  std::vector<bool> dirty_;
  std::string pending_;
  int row_ = 0;
  int column_ = 0;
  bool cursor_visible_ = true;
  Changes changes_;
};

}  // namespace ospush7
