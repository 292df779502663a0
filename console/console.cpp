#include "console/console.h"

#include <chrono>
#include <string>

#include "base/failure_codes.h"
#include "console/first_item.h"
#include "console/format_number.h"

namespace ospush7 {
namespace {

// At most 60 flushes a second while items are printed: a frame lasts 1/60 s, rounded up to the
// clock's tick so that it is never shorter.
constexpr Duration kFrameTime =
    std::chrono::ceil<Duration>(std::chrono::duration<long long, std::ratio<1, 60>>(1));
constexpr std::size_t kEntryLimit = 255;

}  // namespace

Console::Console(TerminalInput& keys, ScreenPresenter& screen, Clock& clock,
                 BreakRequest& break_request, ScreenSize size)
    : terminal_(keys),
      screen_(screen),
      clock_(clock),
      break_request_(break_request),
      grid_(size),
      decoder_(keys.TypedAheadBytes()),
      last_flush_(clock.Now()) {
  // Writing the last cell never scrolls the screen by itself.
  screen_.Start();
}

Console::Console(TerminalIo& terminal, Clock& clock, BreakRequest& break_request, ScreenSize size,
                 GlyphMode glyphs)
    : terminal_(terminal),
      own_screen_(std::in_place, terminal, size, glyphs),
      screen_(*own_screen_),
      clock_(clock),
      break_request_(break_request),
      grid_(size),
      decoder_(terminal.TypedAheadBytes()),
      last_flush_(clock.Now()) {
  screen_.Start();
}

Console::~Console() {
  if (finished_) return;
  // Left without Finish (an unexpected exception): still give the terminal back.
  try {
    Finish();
  } catch (...) {
  }
}

void Console::ClearScreen() {
  grid_.Clear();
  FlushIfDue();
}

void Console::PrintText(BytesView text) {
  CheckBreak();
  PlaceAndWrite(text);
}

void Console::PrintNumber(float value, ProgramPosition at) {
  CheckBreak();
  PlaceAndWrite(FormatNumber(value, at));
}

void Console::PlaceAndWrite(BytesView text) {
  const auto length = static_cast<long>(text.size());
  const long width = grid_.Size().columns;
  // While wrap is pending the cursor counts as column 0: the write itself moves on.
  const long column = grid_.WrapPending() ? 0 : grid_.Column();
  if (column + length - 1 > width && length <= width) grid_.EndLine();
  grid_.Write(text);
  FlushIfDue();
}

void Console::EndLine() {
  grid_.EndLine();
  FlushIfDue();
}

void Console::PlaceCursor(std::int16_t row, std::int16_t column, ProgramPosition at,
                          std::string_view placing) {
  if (grid_.MoveCursor(row, column)) return;
  const int rows = grid_.Size().rows;
  if (!placing.empty() && row > rows) {
    ReportFailureStandingAlone(
        failure::kIllegalCall, at,
        "the terminal's " + std::to_string(rows) + " rows are too few for " + std::string(placing));
  }
  ReportFailure(failure::kIllegalCall, at);
}

Bytes Console::InputText() {
  grid_.Write("? ");
  cursor_shown_ = true;
  Bytes entry;
  for (;;) {
    const Key key = WaitForKey();
    switch (key.kind) {
      case Key::Kind::kEnter:
        cursor_shown_ = false;
        grid_.EndLine();
        FlushIfDue();
        return FirstItem(entry);
      case Key::Kind::kBackspace:
      case Key::Kind::kLeft:
        EraseLastCharacter(entry);
        break;
      case Key::Kind::kEsc:
        for (std::size_t n = entry.size(); n > 0; --n) EraseLastCharacter(entry);
        break;
      case Key::Kind::kCharacter:
        if (entry.size() < kEntryLimit) {
          const char character = static_cast<char>(key.code);
          entry += character;
          grid_.Write(BytesView(&character, 1));
        }
        break;
    }
  }
}

void Console::EraseLastCharacter(Bytes& entry) {
  // At row 1, column 1 there is no cell before the cursor: nothing happens.
  if (!entry.empty() && grid_.StepBack()) entry.pop_back();
}

Key Console::WaitForKey() {
  for (;;) {
    if (std::optional<Key> key = decoder_.Next(clock_.Now())) return *key;
    // No key decoded. The terminal gives the keys already waiting before it reports a break
    // request, so keys that came in one burst with the request are still taken. With the request
    // pending, nothing is drawn before the check that ends the program.
    if (!break_request_.Pending()) Flush();
    input_.clear();
    switch (terminal_.Read(input_, decoder_.Deadline())) {
      case TerminalIo::ReadResult::kData:
        decoder_.Feed(input_, clock_.Now());
        break;
      case TerminalIo::ReadResult::kTimeout:
      case TerminalIo::ReadResult::kScreenLost:  // drawn again by the Flush above
        break;
      case TerminalIo::ReadResult::kBreak:
        // Nothing more is waiting: a key still undecided (a lone ESC) is decided now.
        if (const std::optional<TimePoint> decided = decoder_.Deadline()) {
          if (std::optional<Key> key = decoder_.Next(*decided)) return *key;
        }
        EndAtBreak();
      case TerminalIo::ReadResult::kClosed:
        // The terminal is gone: that ends the program as a break.
        EndAtBreak();
    }
  }
}

void Console::CheckBreak() {
  if (break_request_.Pending()) EndAtBreak();
}

void Console::EndAtBreak() {
  break_request_.Clear();
  terminal_.DiscardInput();
  decoder_.Discard();
  EndProgram(EndReason::kBreak);
}

void Console::ShowFailureReport(int code, std::optional<int> position) {
  grid_.EndLine();
  grid_.Write("Error");
  grid_.Write(" " + std::to_string(code));
  if (position) {
    grid_.Write(" at pgm-ctr:");
    grid_.Write(" " + std::to_string(*position));
  }
}

void Console::FlushIfDue() {
  if (!grid_.HasDamage()) return;
  if (clock_.Now() - last_flush_ >= kFrameTime) Flush();
}

void Console::Flush() {
  last_flush_ = clock_.Now();
  screen_.Present(frame_.Take(grid_, cursor_shown_));
}

void Console::Finish() {
  if (finished_) return;
  finished_ = true;
  // Whatever comes next (the shell's prompt, a line on standard error) starts on a row of its
  // own and never overwrites the screen: so also at the start of a row that holds text (the
  // progress line, drawn from column 1, after a break).
  const bool row_empty = grid_.RowText(grid_.Row()).find_first_not_of(' ') == Bytes::npos;
  const bool new_row = grid_.Column() != 1 || grid_.WrapPending() || !row_empty;
  screen_.Finish(frame_.Take(grid_, cursor_shown_), new_row);
}

const ScreenGrid& Console::Screen() const {
  return grid_;
}

}  // namespace ospush7
