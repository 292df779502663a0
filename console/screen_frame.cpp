#include "console/screen_frame.h"

#include <cstddef>

namespace ospush7 {

const ScreenUpdate& ScreenFrame::Take(ScreenGrid& grid, bool cursor_shown) {
  const ScreenSize size = grid.Size();
  runs_.clear();
  int scrolled_rows = 0;
  if (grid.HasDamage()) {
    const ScreenGrid::Damage damage = grid.TakeDamage();
    scrolled_rows = damage.scrolled_rows;
    for (int row = 1; row <= size.rows; ++row) {
      const std::size_t row_start = static_cast<std::size_t>(row - 1) * size.columns;
      for (int column = 1; column <= size.columns; ++column) {
        if (!damage.changed[row_start + (column - 1)]) continue;
        if (!runs_.empty() && runs_.back().row == row &&
            runs_.back().column + runs_.back().length == column) {
          ++runs_.back().length;
        } else {
          runs_.push_back({row, column, 1});
        }
      }
    }
  }
  update_ = ScreenUpdate{.size = size,
                         .cells = grid.Characters(),
                         .scrolled_rows = scrolled_rows,
                         .changed = runs_,
                         .cursor_row = grid.Row(),
                         .cursor_column = grid.Column(),
                         .wrap_pending = grid.WrapPending(),
                         .cursor_shown = cursor_shown};
  return update_;
}

}  // namespace ospush7
