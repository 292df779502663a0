#include "console/screen_grid.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace ospush7 {

ScreenGrid::ScreenGrid(ScreenSize size)
    : size_(size), cells_(static_cast<std::size_t>(size.columns) * size.rows, ' ') {
  assert(size.columns > 0 && size.rows > 0);
  damage_.changed.assign(cells_.size(), false);
}

std::size_t ScreenGrid::IndexOf(int row, int column) const {
  return static_cast<std::size_t>(row - 1) * size_.columns + (column - 1);
}

Cell ScreenGrid::At(int row, int column) const {
  return Cell{static_cast<std::uint8_t>(cells_[IndexOf(row, column)]), 7};
}

Bytes ScreenGrid::RowText(int row) const {
  return cells_.substr(IndexOf(row, 1), static_cast<std::size_t>(size_.columns));
}

void ScreenGrid::Clear() {
  std::fill(cells_.begin(), cells_.end(), ' ');
  // Every cell counts as changed: the terminal may show anything before the first clear.
  damage_.scrolled_rows = 0;
  damage_.changed.assign(cells_.size(), true);
  has_damage_ = true;
  row_ = 1;
  column_ = 1;
  wrap_pending_ = false;
}

void ScreenGrid::Write(BytesView bytes) {
  for (const char byte : bytes) {
    if (wrap_pending_) {
      ScrollUp();
      column_ = 1;
      wrap_pending_ = false;
    }
    Put(static_cast<std::uint8_t>(byte));
    if (column_ < size_.columns) {
      ++column_;
    } else if (row_ < size_.rows) {
      ++row_;
      column_ = 1;
    } else {
      // Last cell of the screen: the scroll waits for the next character or line end.
      wrap_pending_ = true;
    }
  }
}

void ScreenGrid::EndLine() {
  if (wrap_pending_) {
    ScrollUp();
    wrap_pending_ = false;
  }
  column_ = 1;
  if (row_ < size_.rows) {
    ++row_;
  } else {
    ScrollUp();
  }
}

bool ScreenGrid::MoveCursor(int row, int column) {
  if (row < 1 || row > size_.rows || column < 1 || column > size_.columns) return false;
  row_ = row;
  column_ = column;
  wrap_pending_ = false;
  return true;
}

bool ScreenGrid::StepBack() {
  if (wrap_pending_) {
    // The cursor stands behind the last cell of the screen: that cell is the one before it.
    wrap_pending_ = false;
  } else if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    --row_;
    column_ = size_.columns;
  } else {
    return false;
  }
  Put(' ');
  return true;
}

ScreenGrid::Damage ScreenGrid::TakeDamage() {
  Damage taken = std::move(damage_);
  damage_.scrolled_rows = 0;
  damage_.changed.assign(cells_.size(), false);
  has_damage_ = false;
  return taken;
}

bool ScreenGrid::HasDamage() const {
  return has_damage_;
}

void ScreenGrid::ScrollUp() {
  const auto width = static_cast<std::ptrdiff_t>(size_.columns);
  std::move(cells_.begin() + width, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width, cells_.end(), ' ');
  // Changes not yet presented move up with their rows; the opened row is blank on the
  // terminal too once the scroll is presented there.
  auto& changed = damage_.changed;
  std::copy(changed.begin() + width, changed.end(), changed.begin());
  std::fill(changed.end() - width, changed.end(), false);
  // Scrolling the whole screen away once is as good as any number of times.
  damage_.scrolled_rows = std::min(damage_.scrolled_rows + 1, size_.rows);
  has_damage_ = true;
}

void ScreenGrid::Put(std::uint8_t character) {
  const std::size_t index = IndexOf(row_, column_);
  if (cells_[index] == static_cast<char>(character)) return;
  cells_[index] = static_cast<char>(character);
  damage_.changed[index] = true;
  has_damage_ = true;
}

}  // namespace ospush7
