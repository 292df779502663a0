#include "console/renderer.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "base/cp437.h"

namespace ospush7 {
namespace {

constexpr std::string_view kPen = "\x1b[0;37;40m";
constexpr std::string_view kCursorHidden = "\x1b[?25l";
constexpr std::string_view kCursorShown = "\x1b[?25h";
constexpr std::string_view kAutoWrapOff = "\x1b[?7l";

void AppendNumber(int value, std::string& out) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

int DigitCount(int value) {
  int count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

}  // namespace

Renderer::Renderer(ScreenSize size, GlyphMode glyphs)
    : size_(size),
      visible_(size),
      glyphs_(glyphs),
      shown_(static_cast<std::size_t>(size.columns) * size.rows, kUnknown) {}

void Renderer::Start(std::string& out) {
  out += kAutoWrapOff;
  out += kCursorHidden;
  cursor_shown_ = 0;
}

void Renderer::Render(const ScreenUpdate& update, std::string& out) {
  if (!update.cursor_shown && cursor_shown_ != 0) {
    out += kCursorHidden;
    cursor_shown_ = 0;
  }
  if (update.scrolled_rows > 0) SendScroll(update.scrolled_rows, out);
  SendChangedCells(update, out);
  full_check_ = false;
  if (update.cursor_shown) SendCursor(update, out);
}

void Renderer::SendScroll(int rows, std::string& out) {
  // The rows opened at the bottom are erased in the current colours: set them first.
  SetPen(out);
  out += "\x1b[";
  AppendNumber(rows, out);
  out += 'S';
  const auto shift = static_cast<std::ptrdiff_t>(rows) * size_.columns;
  std::copy(shown_.begin() + shift, shown_.end(), shown_.begin());
  std::fill(shown_.end() - shift, shown_.end(), static_cast<std::int16_t>(' '));
  terminal_row_ = 0;
  terminal_column_ = 0;
  // On a terminal with fewer rows than the grid the scroll opens blank rows above grid rows
  // that were never shown there: compare every visible cell.
  if (visible_.rows < size_.rows) full_check_ = true;
}

void Renderer::SendChangedCells(const ScreenUpdate& update, std::string& out) {
  if (full_check_) {
    for (int row = 1; row <= visible_.rows; ++row) {
      for (int column = 1; column <= visible_.columns; ++column) SendCell(update, row, column, out);
    }
    return;
  }
  for (const CellRun& run : update.changed) {
    if (run.row > visible_.rows) break;
    const int last = std::min(run.column + run.length - 1, visible_.columns);
    for (int column = run.column; column <= last; ++column) SendCell(update, run.row, column, out);
  }
}

void Renderer::SendCell(const ScreenUpdate& update, int row, int column, std::string& out) {
  const std::size_t index = static_cast<std::size_t>(row - 1) * size_.columns + (column - 1);
  const std::uint8_t code = update.CodeAt(row, column);
  if (shown_[index] == code) return;

  SetPen(out);
  MoveToCell(update, row, column, out);
  AppendGlyph(code, out);
  shown_[index] = code;
  if (column < visible_.columns) {
    terminal_row_ = row;
    terminal_column_ = column + 1;
  } else {
    // Terminals differ on where the cursor stands after the last column.
    terminal_row_ = 0;
    terminal_column_ = 0;
  }
}

void Renderer::MoveToCell(const ScreenUpdate& update, int row, int column, std::string& out) {
  if (terminal_row_ == row && terminal_column_ == column) return;
  if (terminal_row_ != row || terminal_column_ < 1 || terminal_column_ > column) {
    MoveTo(row, column, out);
    return;
  }
  // Close behind the last cell sent: sending the cells in between again may be shorter than
  // moving over them.
  const std::size_t row_start = static_cast<std::size_t>(row - 1) * size_.columns;
  int gap_bytes = 0;
  for (int c = terminal_column_; c < column; ++c) gap_bytes += GlyphSize(update.CodeAt(row, c));
  const int gap = column - terminal_column_;
  const int move_bytes = gap == 1 ? 3 : 3 + DigitCount(gap);
  if (gap_bytes <= move_bytes) {
    for (int c = terminal_column_; c < column; ++c) {
      const std::uint8_t between = update.CodeAt(row, c);
      AppendGlyph(between, out);
      shown_[row_start + (c - 1)] = between;
    }
  } else {
    out += "\x1b[";
    if (gap > 1) AppendNumber(gap, out);
    out += 'C';
  }
}

void Renderer::SendCursor(const ScreenUpdate& update, std::string& out) {
  if (terminal_row_ != update.cursor_row || terminal_column_ != update.cursor_column) {
    MoveTo(update.cursor_row, update.cursor_column, out);
  }
  if (cursor_shown_ != 1) {
    out += kCursorShown;
    cursor_shown_ = 1;
  }
}

void Renderer::Finish(const ScreenUpdate& update, bool new_row, std::string& out) {
  Render(update, out);
  if (terminal_row_ != update.cursor_row || terminal_column_ != update.cursor_column) {
    MoveTo(update.cursor_row, update.cursor_column, out);
  }
  out += kUndoBytes;
  pen_set_ = false;
  cursor_shown_ = 1;
  // At the bottom row the terminal scrolls as for any line.
  if (new_row) {
    out += "\r\n";
    terminal_row_ = 0;
    terminal_column_ = 0;
  }
}

void Renderer::Redraw(ScreenSize terminal_size, std::string& out) {
  visible_ = {.columns = std::min(terminal_size.columns, size_.columns),
              .rows = std::min(terminal_size.rows, size_.rows)};
  out += kAutoWrapOff;
  pen_set_ = false;
  SetPen(out);
  // Erased in the pen's colours: every cell of the terminal is then a blank.
  out += "\x1b[2J";
  std::fill(shown_.begin(), shown_.end(), static_cast<std::int16_t>(' '));
  full_check_ = true;
  cursor_shown_ = kUnknown;
  terminal_row_ = 0;
  terminal_column_ = 0;
}

void Renderer::Invalidate() {
  std::fill(shown_.begin(), shown_.end(), kUnknown);
  full_check_ = true;
  pen_set_ = false;
  cursor_shown_ = kUnknown;
  terminal_row_ = 0;
  terminal_column_ = 0;
}

void Renderer::SetPen(std::string& out) {
  if (pen_set_) return;
  out += kPen;
  pen_set_ = true;
}

void Renderer::MoveTo(int row, int column, std::string& out) {
  out += "\x1b[";
  AppendNumber(row, out);
  out += ';';
  AppendNumber(column, out);
  out += 'H';
  terminal_row_ = row;
  terminal_column_ = column;
}

void Renderer::AppendGlyph(std::uint8_t code, std::string& out) const {
  if (glyphs_ == GlyphMode::kUtf8) {
    out += cp437::GlyphUtf8(code);
  } else {
    out += code >= 0x20 && code <= 0x7E ? static_cast<char>(code) : '?';
  }
}

int Renderer::GlyphSize(std::uint8_t code) const {
  if (glyphs_ == GlyphMode::kAscii) return 1;
  return static_cast<int>(cp437::GlyphUtf8(code).size());
}

}  // namespace ospush7
