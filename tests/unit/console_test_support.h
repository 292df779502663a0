#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/program_end.h"
#include "console/console.h"
#include "console/screen_grid.h"
#include "tests/doubles/fake_break_request.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_terminal.h"

namespace ospush7::testing {

// The failure code an action raises, or nothing when it does not fail.
template <typename Action>
std::optional<int> FailureCodeOf(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const FailureRaised& failure) {
    return failure.code;
  }
  return std::nullopt;
}

// How an action ends the program, or nothing when it returns.
template <typename Action>
std::optional<EndReason> EndReasonOf(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const ProgramEnded& end) {
    return end.reason;
  }
  return std::nullopt;
}

// A console over the fake terminal, clock and break request. The console is made by Start, so a
// test can script typed-ahead input first.
struct ConsoleRig {
  FakeClock clock;
  FakeBreakRequest break_request;
  FakeTerminal terminal{&clock, &break_request};
  std::optional<Console> console;

  Console& Start(ScreenSize size = {}, GlyphMode glyphs = GlyphMode::kUtf8) {
    console.emplace(terminal, clock, break_request, size, glyphs);
    return *console;
  }
  const ScreenGrid& Screen() const { return console->Screen(); }
};

// A grid row without its trailing blanks.
inline std::string TrimmedRow(const ScreenGrid& grid, int row) {
  std::string text = grid.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace ospush7::testing
