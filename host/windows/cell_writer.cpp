#include "host/windows/cell_writer.h"

#include <algorithm>

#include "base/cp437.h"

namespace ospush7 {
namespace {

// Rows first..last (1-based) of the grid, drawn from the window's row `at` (0-based); rows past
// the grid's bottom are blank.
CellBlock Rows(const ScreenUpdate& update, int first, int count, int at) {
  CellBlock block{at, 0, update.size.columns, count, {}};
  block.cells.reserve(static_cast<std::size_t>(count) * update.size.columns);
  for (int row = first; row < first + count; ++row) {
    for (int column = 1; column <= update.size.columns; ++column) {
      block.cells += row <= update.size.rows ? cp437::GlyphUtf16(update.CodeAt(row, column)) : u' ';
    }
  }
  return block;
}

// The changed cells of each row, from the first to the last changed one.
void AddChangedRows(const ScreenUpdate& update, std::vector<CellBlock>& blocks) {
  const auto& runs = update.changed;
  for (auto run = runs.begin(); run != runs.end();) {
    const int row = run->row;
    const int first = run->column;
    int last = first;
    for (; run != runs.end() && run->row == row; ++run) {
      last = std::max(last, run->column + run->length - 1);
    }
    const int width = last - first + 1;
    // Whole rows one below the other are one block: one call for a screen drawn in full.
    const bool whole_row = width == update.size.columns;
    if (!whole_row || blocks.empty() || blocks.back().width != width ||
        blocks.back().row + blocks.back().height != row - 1) {
      blocks.push_back(CellBlock{row - 1, first - 1, width, 0, {}});
    }
    CellBlock& block = blocks.back();
    ++block.height;
    for (int column = first; column <= last; ++column) {
      block.cells += cp437::GlyphUtf16(update.CodeAt(row, column));
    }
  }
}

}  // namespace

CellWrites CellWriter::Writes(const ScreenUpdate& update) {
  CellWrites writes;
  if (draw_all_ || update.scrolled_rows > 0) {
    writes.blocks.push_back(Rows(update, 1, update.size.rows, 0));
    draw_all_ = false;
  } else {
    AddChangedRows(update, writes.blocks);
  }
  if (update.cursor_shown != cursor_visible_) {
    writes.cursor_visible = update.cursor_shown;
    cursor_visible_ = update.cursor_shown;
  }
  writes.cursor = CursorPlace{update.cursor_row - 1, update.cursor_column - 1};
  return writes;
}

CellWrites CellWriter::FinalWrites(const ScreenUpdate& update, bool new_row) {
  ScreenUpdate shown = update;
  shown.cursor_shown = true;
  CellWrites writes = Writes(shown);
  if (!new_row) return writes;
  if (update.cursor_row < update.size.rows) {
    writes.cursor = CursorPlace{update.cursor_row, 0};
    return writes;
  }
  // On the bottom row the window's rows move up one, as a terminal scrolls for a line.
  writes.blocks.clear();
  writes.blocks.push_back(Rows(update, 2, update.size.rows, 0));
  writes.cursor = CursorPlace{update.size.rows - 1, 0};
  return writes;
}

}  // namespace ospush7
