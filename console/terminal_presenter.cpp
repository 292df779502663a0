#include "console/terminal_presenter.h"

#include <optional>

namespace ospush7 {

TerminalPresenter::TerminalPresenter(TerminalIo& terminal, ScreenSize size, GlyphMode glyphs)
    : terminal_(terminal), renderer_(size, glyphs) {}

void TerminalPresenter::Start() {
  output_.clear();
  renderer_.Start(output_);
  Send();
}

void TerminalPresenter::Present(const ScreenUpdate& update) {
  output_.clear();
  if (const std::optional<ScreenSize> now = terminal_.ScreenLost()) renderer_.Redraw(*now, output_);
  renderer_.Render(update, output_);
  Send();
}

void TerminalPresenter::Finish(const ScreenUpdate& update, bool new_row) {
  output_.clear();
  renderer_.Finish(update, new_row, output_);
  terminal_.Write(output_);
}

void TerminalPresenter::Send() {
  // A terminal that does not take output while a break is pending: the next check ends the run.
  if (!output_.empty() && !terminal_.Write(output_)) renderer_.Invalidate();
}

}  // namespace ospush7
