#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ports/clock.h"

namespace ospush7 {

// The terminal's size in character cells, read once at the start.
struct ScreenSize {
  int columns = 80;  // W
  int rows = 25;     // H
};

// A reported size above this many rows or columns is taken as this many: a terminal may claim up
// to 65535 x 65535 cells, and a grid that size would take gigabytes.
inline constexpr int kLargestScreenSide = 1000;

// The size a terminal or console reports, made usable: a side reported as 0 (or less) is the
// default's, a side above kLargestScreenSide is kLargestScreenSide.
constexpr ScreenSize ScreenSizeFromReported(long columns, long rows) {
  const auto side = [](long reported, int unknown) {
    if (reported <= 0) return unknown;
    return reported > kLargestScreenSide ? kLargestScreenSide : static_cast<int>(reported);
  };
  const ScreenSize defaults;
  return ScreenSize{.columns = side(columns, defaults.columns), .rows = side(rows, defaults.rows)};
}

// How glyphs of code page 437 reach the terminal.
enum class GlyphMode {
  kUtf8,   // every byte as its code page 437 character in UTF-8
  kAscii,  // 0x20-0x7E as themselves, everything else as '?'
};

// The keys side of the terminal, as the console reads it.
class TerminalInput {
 public:
  enum class ReadResult {
    kData,        // at least one byte was appended
    kTimeout,     // the deadline passed with no byte
    kBreak,       // a break request is pending (nothing read)
    kClosed,      // end of input or a read error: the terminal is gone
    kScreenLost,  // nothing read: the screen was lost and waits to be drawn again
  };

  virtual ~TerminalInput() = default;

  // Appends the input already waiting; with none, waits for input until the deadline (none: no
  // limit) or a break request. A pending break request is reported only while no input waits,
  // so keys typed in one burst with the request are read first.
  virtual ReadResult Read(std::string& out, std::optional<TimePoint> deadline) = 0;

  // Throws away every key still waiting in the terminal's input queue.
  virtual void DiscardInput() = 0;

  // How many input bytes were already waiting when the program took the terminal; they were
  // typed in canonical mode, so their LF stands for Enter.
  virtual std::size_t TypedAheadBytes() const = 0;
};

// A terminal that takes bytes: a byte sink for the escape-sequence presenter, and the keys.
class TerminalIo : public TerminalInput {
 public:
  // Writes every byte. Returns false when the write was given up because the terminal does not
  // take output and a break request is pending (so a blocked terminal never holds the program).
  virtual bool Write(std::string_view bytes) = 0;

  // When the terminal's screen was lost since the last call (it was resized, or the program was
  // stopped and continued while others drew on it): the size it has now, and the whole grid is
  // to be drawn again; the terminal's own modes are set again. Nothing otherwise.
  virtual std::optional<ScreenSize> ScreenLost() = 0;
};

}  // namespace ospush7
