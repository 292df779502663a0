#include "host/windows/cell_screen.h"

#include <algorithm>
#include <charconv>

namespace ospush7 {
namespace {

constexpr char kEscape = 0x1B;
constexpr char16_t kReplacement = u'?';

// The number of a parameter; 1 when it is missing or 0, as terminals take it.
int ParameterOr1(std::string_view text) {
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || value <= 0) return 1;
  return value;
}

}  // namespace

CellScreen::CellScreen(ScreenSize size)
    : size_(size),
      cells_(static_cast<std::size_t>(size.columns) * size.rows, u' '),
      dirty_(static_cast<std::size_t>(size.rows), false) {}

void CellScreen::Apply(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    pending_.clear();
    joined += bytes;
    bytes = joined;
  }
  while (!bytes.empty()) {
    const std::size_t used = ApplyUnit(bytes);
    if (used == 0) {
      pending_ = std::string(bytes);
      return;
    }
    bytes.remove_prefix(used);
  }
}

std::size_t CellScreen::ApplyUnit(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead == kEscape) return ApplySequence(bytes);
  if (lead == '\r') {
    column_ = 0;
    changes_.cursor_moved = true;
    return 1;
  }
  if (lead == '\n') {
    // The fresh row after the last output: the bottom row scrolls, as on a terminal.
    if (row_ == size_.rows - 1) {
      ScrollUp(1);
    } else {
      ++row_;
    }
    changes_.cursor_moved = true;
    return 1;
  }
  if (lead < 0x80) {
    // The renderer sends no other control byte outside its sequences; one shown anyway stays
    // visible.
    Put(lead < 0x20 || lead == 0x7F ? kReplacement : static_cast<char16_t>(lead));
    return 1;
  }
  std::size_t length = 0;
  char32_t character = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
  } else {
    // Four-byte characters are no glyph of code page 437.
    Put(kReplacement);
    return 1;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte & 0xC0) != 0x80) {
      Put(kReplacement);
      return i;
    }
    character = (character << 6) | (byte & 0x3F);
  }
  Put(static_cast<char16_t>(character));
  return length;
}

std::size_t CellScreen::ApplySequence(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  if (bytes[1] != '[') return 2;  // no other kind is ever sent
  std::size_t end = 2;
  while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
         static_cast<unsigned char>(bytes[end]) <= 0x3F) {
    ++end;
  }
  if (end == bytes.size()) return 0;
  const char final_byte = bytes[end];
  const std::string_view parameters = bytes.substr(2, end - 2);
  switch (final_byte) {
    case 'H': {
      const std::size_t semicolon = parameters.find(';');
      const int row = ParameterOr1(parameters.substr(0, semicolon));
      const int column =
          semicolon == std::string_view::npos ? 1 : ParameterOr1(parameters.substr(semicolon + 1));
      row_ = std::min(row, size_.rows) - 1;
      column_ = std::min(column, size_.columns) - 1;
      changes_.cursor_moved = true;
      break;
    }
    case 'C':
      column_ = std::min(column_ + ParameterOr1(parameters), size_.columns - 1);
      changes_.cursor_moved = true;
      break;
    case 'S':
      ScrollUp(std::min(ParameterOr1(parameters), size_.rows));
      break;
    case 'J':
      if (parameters == "2") {
        std::fill(cells_.begin(), cells_.end(), u' ');
        std::fill(dirty_.begin(), dirty_.end(), true);
      }
      break;
    case 'h':
    case 'l':
      if (parameters == "?25") {
        const bool visible = final_byte == 'h';
        if (visible != cursor_visible_) changes_.cursor_mark_changed = true;
        cursor_visible_ = visible;
      }
      break;
    default:
      break;  // SGR: every cell is light grey on black
  }
  return end + 1;
}

void CellScreen::Put(char16_t character) {
  char16_t& cell = cells_[static_cast<std::size_t>(row_) * size_.columns + column_];
  if (cell != character) {
    cell = character;
    MarkRow(row_);
  }
  // Auto-wrap is off: the last column keeps the cursor.
  if (column_ < size_.columns - 1) ++column_;
  changes_.cursor_moved = true;
}

void CellScreen::ScrollUp(int rows) {
  const auto shift = static_cast<std::ptrdiff_t>(rows) * size_.columns;
  std::copy(cells_.begin() + shift, cells_.end(), cells_.begin());
  std::fill(cells_.end() - shift, cells_.end(), u' ');
  // Rows not yet presented move with their contents; the rows opened at the bottom are blanked
  // by the console's own scroll.
  std::copy(dirty_.begin() + rows, dirty_.end(), dirty_.begin());
  std::fill(dirty_.end() - rows, dirty_.end(), false);
  changes_.scrolled_rows = std::min(changes_.scrolled_rows + rows, size_.rows);
}

void CellScreen::MarkRow(int row) {
  dirty_[static_cast<std::size_t>(row)] = true;
}

CellScreen::Changes CellScreen::TakeChanges() {
  Changes changes = changes_;
  changes.first_row = size_.rows;
  changes.last_row = -1;
  for (int row = 0; row < size_.rows; ++row) {
    if (!dirty_[static_cast<std::size_t>(row)]) continue;
    changes.first_row = std::min(changes.first_row, row);
    changes.last_row = row;
  }
  std::fill(dirty_.begin(), dirty_.end(), false);
  changes_ = Changes{};
  return changes;
}

void CellScreen::MarkAllChanged() {
  std::fill(dirty_.begin(), dirty_.end(), true);
  changes_.scrolled_rows = 0;  // the rows are drawn where they are now
  changes_.cursor_moved = true;
  changes_.cursor_mark_changed = true;
}

std::u16string CellScreen::RowText(int row) const {
  const auto start = cells_.begin() + static_cast<std::ptrdiff_t>(row) * size_.columns;
  return std::u16string(start, start + size_.columns);
}

}  // namespace ospush7
