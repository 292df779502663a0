#pragma once

#include <vector>

#include "console/screen_grid.h"
#include "ports/screen_presenter.h"

namespace ospush7 {

// The grid's damage as the presentation port hands it on: the rows scrolled and the runs of
// changed cells, with the grid's cells and cursor.
class ScreenFrame {
 public:
  // Takes the grid's damage (nothing to take leaves the grid alone). The update refers to the
  // grid and to this frame: it is good until either changes.
  const ScreenUpdate& Take(ScreenGrid& grid, bool cursor_shown);

 private:
  std::vector<CellRun> runs_;
  ScreenUpdate update_;
};

}  // namespace ospush7
