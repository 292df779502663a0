#pragma once

#include <string>

#include "console/renderer.h"
#include "ports/screen_presenter.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// The grid presented on a terminal that takes escape sequences (the Linux terminal): the
// renderer's bytes written to it, the whole screen drawn again when the terminal lost it or did
// not take the last output.
class TerminalPresenter final : public ScreenPresenter {
 public:
  TerminalPresenter(TerminalIo& terminal, ScreenSize size, GlyphMode glyphs);

  void Start() override;
  void Present(const ScreenUpdate& update) override;
  void Finish(const ScreenUpdate& update, bool new_row) override;

 private:
  void Send();

  TerminalIo& terminal_;
  Renderer renderer_;
  std::string output_;  // kept between presentations so its buffer is reused
};

}  // namespace ospush7
