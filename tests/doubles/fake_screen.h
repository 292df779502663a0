#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ospush7::testing {

// The screen of a terminal that understands exactly the output the console's renderer may
// produce: UTF-8 glyphs, CSI row;col H, CSI n C, CSI n S, SGR (CSI ... m), CSI ?25 h/l and
// CSI ?7 h/l, and CR and LF once auto-wrap is back on (the terminal given back). Anything else (a
// control byte outside an escape sequence, an unknown sequence, invalid UTF-8, a C1 control
// character, a glyph written while auto-wrap is on) is recorded as an error, so a test can show
// that no byte of text ever acted on the terminal.
class FakeScreen {
 public:
  // Every cell starts as `initial`, standing for whatever the terminal showed before.
  FakeScreen(int columns, int rows, std::string initial = "~")
      : columns_(columns),
        rows_(rows),
        cells_(static_cast<std::size_t>(columns) * rows, Cell{std::move(initial), ""}) {}

  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        i = Escape(bytes, i);
      } else if ((byte == '\r' || byte == '\n') && auto_wrap_) {
        LineControl(byte);
        ++i;
      } else if (byte < 0x20 || byte == 0x7F) {
        Error("control byte " + std::to_string(byte));
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  // The glyphs of one row, concatenated (1-based).
  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) text += At(row, column).glyph;
    return text;
  }
  const std::string& GlyphAt(int row, int column) const { return At(row, column).glyph; }
  // The SGR parameters in force when the cell was last drawn or erased.
  const std::string& PenAt(int row, int column) const { return At(row, column).pen; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  bool CursorVisible() const { return cursor_visible_; }
  bool AutoWrap() const { return auto_wrap_; }
  const std::string& Pen() const { return pen_; }
  int Scrolls() const { return scrolls_; }
  int GlyphsDrawn() const { return glyphs_drawn_; }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  struct Cell {
    std::string glyph;
    std::string pen;
  };

  Cell& At(int row, int column) {
    return cells_[static_cast<std::size_t>(row - 1) * columns_ + (column - 1)];
  }
  const Cell& At(int row, int column) const {
    return cells_[static_cast<std::size_t>(row - 1) * columns_ + (column - 1)];
  }
  void Error(std::string what) { errors_.push_back(std::move(what)); }

  std::size_t Escape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      Error("ESC not followed by [");
      return i + 1;
    }
    std::size_t end = i + 2;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
           static_cast<unsigned char>(bytes[end]) <= 0x3F) {
      ++end;
    }
    if (end == bytes.size()) {
      Error("unfinished sequence");
      return end;
    }
    const std::string params(bytes.substr(i + 2, end - (i + 2)));
    Sequence(params, bytes[end]);
    return end + 1;
  }

  static std::vector<int> Numbers(const std::string& params) {
    std::vector<int> numbers{0};
    for (const char c : params) {
      if (c == ';') {
        numbers.push_back(0);
      } else {
        numbers.back() = numbers.back() * 10 + (c - '0');
      }
    }
    return numbers;
  }

  void Sequence(const std::string& params, char final_byte) {
    if (!params.empty() && params[0] == '?') {
      const bool on = final_byte == 'h';
      if (final_byte != 'h' && final_byte != 'l') {
        Error("unknown private sequence");
      } else if (params == "?25") {
        cursor_visible_ = on;
      } else if (params == "?7") {
        auto_wrap_ = on;
      } else {
        Error("unknown mode " + params);
      }
      return;
    }
    if (params.find_first_not_of("0123456789;") != std::string::npos) {
      Error("bad parameters " + params);
      return;
    }
    const std::vector<int> n = Numbers(params);
    switch (final_byte) {
      case 'H':
        row_ = std::clamp(n[0] == 0 ? 1 : n[0], 1, rows_);
        column_ = std::clamp(n.size() < 2 || n[1] == 0 ? 1 : n[1], 1, columns_);
        break;
      case 'C':
        column_ = std::min(columns_, column_ + (n[0] == 0 ? 1 : n[0]));
        break;
      case 'S': {
        const int count = std::min(rows_, n[0] == 0 ? 1 : n[0]);
        const auto shift = static_cast<std::ptrdiff_t>(count) * columns_;
        std::move(cells_.begin() + shift, cells_.end(), cells_.begin());
        // Erased with the background of the current pen, as terminals with "bce" do.
        std::fill(cells_.end() - shift, cells_.end(), Cell{" ", pen_});
        scrolls_ += count;
        break;
      }
      case 'm':
        pen_ = params;
        break;
      case 'J':
        if (n[0] != 2) {
          Error("only the whole screen is ever erased");
        } else {
          std::fill(cells_.begin(), cells_.end(), Cell{" ", pen_});
        }
        break;
      default:
        Error(std::string("unknown sequence final ") + final_byte);
    }
  }

  void LineControl(unsigned char byte) {
    if (byte == '\r') {
      column_ = 1;
      return;
    }
    if (row_ < rows_) {
      ++row_;
      return;
    }
    const auto shift = static_cast<std::ptrdiff_t>(columns_);
    std::move(cells_.begin() + shift, cells_.end(), cells_.begin());
    std::fill(cells_.end() - shift, cells_.end(), Cell{" ", pen_});
    ++scrolls_;
  }

  std::size_t Glyph(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC2 ? 2
                                        : 0;
    if (length == 0 || i + length > bytes.size()) {
      Error("invalid UTF-8");
      return i + 1;
    }
    char32_t character = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      if ((byte & 0xC0) != 0x80) {
        Error("invalid UTF-8");
        return i + k;
      }
      character = (character << 6) | (byte & 0x3F);
    }
    if (character >= 0x80 && character <= 0x9F) Error("C1 control character");
    if (auto_wrap_) Error("glyph written with auto-wrap on");
    At(row_, column_) = Cell{std::string(bytes.substr(i, length)), pen_};
    ++glyphs_drawn_;
    if (column_ < columns_) ++column_;  // auto-wrap off: the last column keeps the cursor
    return i + length;
  }

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int column_ = 1;
  bool cursor_visible_ = true;
  bool auto_wrap_ = true;
  std::string pen_;
  int scrolls_ = 0;
  int glyphs_drawn_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace ospush7::testing
