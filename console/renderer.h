#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ports/screen_presenter.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// Turns the grid's updates into the bytes that bring a terminal's screen up to date. It remembers
// what the terminal shows, so only cells that differ are sent; a scroll of the grid is sent as the
// terminal's scroll-up. Text only ever reaches the terminal as glyphs: the only control bytes in
// the output are those of its escape sequences.
class Renderer {
 public:
  // The bytes that undo every terminal mode the renderer sets (attributes reset, cursor shown,
  // auto-wrap on): the end of Finish, and what the crash path writes when the program dies.
  static constexpr std::string_view kUndoBytes = "\x1b[0m\x1b[?25h\x1b[?7h";

  Renderer(ScreenSize size, GlyphMode glyphs);

  // Auto-wrap off and the cursor mark hidden: the terminal as the program runs it.
  void Start(std::string& out);
  // Appends what the terminal needs to show the grid; nothing when it shows it already.
  void Render(const ScreenUpdate& update, std::string& out);
  // The final output: everything outstanding, the terminal cursor at the grid's cursor,
  // attributes reset, the cursor mark shown, auto-wrap on; then, with new_row, the cursor to the
  // start of the next row.
  void Finish(const ScreenUpdate& update, bool new_row, std::string& out);
  // The terminal's screen was lost (resized, or drawn on by others while the program was
  // stopped): sets the terminal up again and clears it; the next Render draws the whole grid.
  // Cells outside a terminal smaller than the grid are left out (the grid keeps its size).
  void Redraw(ScreenSize terminal_size, std::string& out);
  // The terminal may not have received the last output: forget what it shows.
  void Invalidate();

 private:
  static constexpr std::int16_t kUnknown = -1;

  void SendScroll(int rows, std::string& out);
  void SendChangedCells(const ScreenUpdate& update, std::string& out);
  void SendCell(const ScreenUpdate& update, int row, int column, std::string& out);
  // Brings the terminal's cursor to the cell, by the shortest of the ways the renderer knows.
  void MoveToCell(const ScreenUpdate& update, int row, int column, std::string& out);
  void SendCursor(const ScreenUpdate& update, std::string& out);
  void SetPen(std::string& out);
  void MoveTo(int row, int column, std::string& out);
  void AppendGlyph(std::uint8_t code, std::string& out) const;
  int GlyphSize(std::uint8_t code) const;

  ScreenSize size_;
  ScreenSize visible_;  // the part of the grid inside the terminal's screen
  GlyphMode glyphs_;
  std::vector<std::int16_t> shown_;  // the character the terminal shows in each cell, or kUnknown
  bool pen_set_ = false;             // the terminal draws in light grey on black
  bool full_check_ = false;          // compare every cell, not only the damaged ones
  int cursor_shown_ = kUnknown;      // 0 hidden, 1 shown
  // Where the terminal's cursor is, 0 when not known.
  int terminal_row_ = 0;
  int terminal_column_ = 0;
};

}  // namespace ospush7
