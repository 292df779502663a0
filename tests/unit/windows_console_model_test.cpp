// The Windows console's pure parts: the grid's updates turned into cell writes, keys turned into
// the bytes the key decoder reads, code page 437 names in UTF-16.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/key_decoder.h"
#include "console/screen_frame.h"
#include "console/screen_grid.h"
#include "host/windows/cell_writer.h"
#include "host/windows/key_events.h"
#include "host/windows/wide_text.h"

namespace ospush7 {
namespace {

constexpr ScreenSize kSize{20, 6};

// A console window as WriteConsoleOutputW and the cursor calls leave it: taken blank, the cursor's
// mark hidden.
struct ModelWindow {
  explicit ModelWindow(ScreenSize size)
      : size(size), cells(static_cast<std::size_t>(size.columns) * size.rows, u' ') {}

  // The bounds and the cell count are asserted before the copy, because the loops index both
  // strings unchecked. A failed assertion leaves only this function: the remaining blocks and the
  // cursor are then not applied.
  void Apply(const CellWrites& writes) {
    for (const CellBlock& block : writes.blocks) {
      ASSERT_GE(block.row, 0);
      ASSERT_GE(block.column, 0);
      ASSERT_LE(block.row + block.height, size.rows);
      ASSERT_LE(block.column + block.width, size.columns);
      ASSERT_EQ(block.cells.size(), static_cast<std::size_t>(block.width) * block.height);
      for (int row = 0; row < block.height; ++row) {
        for (int column = 0; column < block.width; ++column) {
          At(block.row + row, block.column + column) =
              block.cells[static_cast<std::size_t>(row) * block.width + column];
        }
      }
      written_cells += block.cells.size();
    }
    // Both cursor fields are optional; an absent one means no change, so the window keeps its
    // earlier place or visibility.
    if (writes.cursor) cursor = *writes.cursor;
    if (writes.cursor_visible) cursor_visible = *writes.cursor_visible;
  }
  // Row and column count from 0 here, while the grid counts from 1. With 20 columns, At(1, 3) is
  // index 23.
  char16_t& At(int row, int column) {
    return cells[static_cast<std::size_t>(row) * size.columns + column];
  }
  std::u16string Row(int row) const {
    return cells.substr(static_cast<std::size_t>(row) * size.columns, size.columns);
  }

  ScreenSize size;
  std::u16string cells;
  CursorPlace cursor;
  bool cursor_visible = false;
  // Counts cells drawn, whether or not their content changed. It runs on over all calls, so a test
  // takes the difference around one Present.
  std::size_t written_cells = 0;
};

std::u16string GlyphsOf(BytesView codes) {
  std::u16string glyphs;
  // The cast comes first because char may be signed: 0x81 has to arrive as 129, not as a negative
  // number.
  for (const char code : codes) glyphs += cp437::GlyphUtf16(static_cast<std::uint8_t>(code));
  return glyphs;
}

// Returns void because ASSERT_EQ needs that. A caller that must stop at the first wrong row wraps
// the call in ASSERT_NO_FATAL_FAILURE.
void ExpectWindowShowsGrid(const ModelWindow& window, const ScreenGrid& grid) {
  for (int row = 1; row <= grid.Size().rows; ++row) {
    ASSERT_EQ(window.Row(row - 1), GlyphsOf(grid.RowText(row))) << "row " << row;
  }
}

// A grid, the writer and the window its writes land on.
struct Rig {
  explicit Rig(ScreenSize size = kSize) : grid(size), window(size) {}
  // Runs one drawing pass: the frame takes the updates from the grid, the writer turns them into
  // cell writes, and the window applies them. The writes are also returned so that a test can look
  // at the blocks. A second call without a change in between yields no blocks.
  CellWrites Present() {
    CellWrites writes = writer.Writes(frame.Take(grid, cursor_shown));
    window.Apply(writes);
    return writes;
  }
  ScreenGrid grid;
  ScreenFrame frame;
  bool cursor_shown = false;
  CellWriter writer;
  ModelWindow window;
};

TEST(CellWriterTest, TheWindowFollowsTheGridThroughWritesWrapsScrollsAndTheCursor) {
  for (const ScreenSize size : {kSize, ScreenSize{40, 12}, ScreenSize{132, 43}}) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    Rig rig(size);
    // The fixed seed gives the same sequence on each run, so the frame number in a failure trace
    // is enough to find the step again.
    std::mt19937 random(7);
    for (int frame = 0; frame < 300; ++frame) {
      SCOPED_TRACE(frame);
      // Half of the twelve values write text; the others end lines, move the cursor, step back,
      // toggle the cursor or clear. The window is compared after every single action, so an error
      // shows up in the frame that caused it.
      const int action = static_cast<int>(random() % 12);
      if (action < 6) {
        Bytes text;
        for (std::size_t i = 0, n = random() % 30; i < n; ++i) {
          text += static_cast<char>(random() % 256);  // every byte, control bytes included
        }
        rig.grid.Write(text);
      } else if (action < 8) {
        // Action 6 ends exactly one line, since a remainder by 1 is 0. Action 7 ends 1 to rows + 2
        // lines, up to 8 on the 6-row grid, so a scroll can push out more than a whole screen
        // between two frames.
        for (std::size_t n = 1 + random() % (action == 7 ? size.rows + 2 : 1); n > 0; --n) {
          rig.grid.EndLine();
        }
      } else if (action == 8) {
        rig.grid.MoveCursor(static_cast<int>(random() % size.rows) + 1,
                            static_cast<int>(random() % size.columns) + 1);
      } else if (action == 9) {
        rig.grid.StepBack();
      } else if (action == 10) {
        rig.cursor_shown = !rig.cursor_shown;
      } else {
        rig.grid.Clear();
      }
      rig.Present();
      ASSERT_NO_FATAL_FAILURE(ExpectWindowShowsGrid(rig.window, rig.grid));
      ASSERT_EQ(rig.window.cursor_visible, rig.cursor_shown);
      // Also while its mark is hidden.
      ASSERT_EQ(rig.window.cursor, (CursorPlace{rig.grid.Row() - 1, rig.grid.Column() - 1}));
    }
  }
}

TEST(CellWriterTest, OnlyTheChangedCellsOfEachRowAreWritten) {
  Rig rig;
  rig.grid.Clear();
  // The whole screen: one block.
  EXPECT_EQ(rig.Present().blocks.size(), 1u);
  rig.grid.MoveCursor(4, 3);
  rig.grid.Write("Loaded 1234 of 5000");
  rig.Present();
  // The text starts in column 3, so its digits 1234 stand in columns 10 to 13 and column 11 holds
  // the 2. Only that cell differs afterwards.
  rig.grid.MoveCursor(4, 11);
  rig.grid.Write("3");  // 1234 -> 1334
  rig.grid.MoveCursor(2, 1);
  rig.grid.Write("ab");
  // Leaves columns 3 to 19 of row 2 untouched. They are still part of the block, since a row gets
  // one span of 20 cells and not two short ones.
  rig.grid.MoveCursor(2, 20);
  rig.grid.Write("z");
  const CellWrites writes = rig.Present();
  ASSERT_EQ(writes.blocks.size(), 2u);
  // From the first to the last changed cell of a row: row 2, columns 1 to 20; row 4, column 11.
  EXPECT_EQ(writes.blocks[0].row, 1);
  EXPECT_EQ(writes.blocks[0].column, 0);
  EXPECT_EQ(writes.blocks[0].width, 20);
  EXPECT_EQ(writes.blocks[1].row, 3);
  EXPECT_EQ(writes.blocks[1].column, 10);
  EXPECT_EQ(writes.blocks[1].cells, u"3");
  ExpectWindowShowsGrid(rig.window, rig.grid);
  // Nothing changed: nothing written.
  EXPECT_TRUE(rig.Present().blocks.empty());
}

// A console's own scroll of many rows can leave stale rows (wine's, on a 40x12 window): a scroll
// is drawn as the rows it leaves.
TEST(CellWriterTest, AScrollOfManyRowsIsDrawnAsEveryRow) {
  constexpr ScreenSize kWindow{40, 12};
  for (const int scrolled : {1, 3, 8, 12, 30}) {
    SCOPED_TRACE(scrolled);
    Rig rig(kWindow);
    rig.grid.Clear();
    for (int row = 1; row <= kWindow.rows; ++row) {
      rig.grid.MoveCursor(row, 1);
      rig.grid.Write("row " + std::to_string(row));
    }
    rig.Present();
    // The cursor is still on the bottom row after "row 12", so each call scrolls by one. The
    // counts run from a single row to 30, well past the 12 rows of the window.
    for (int n = 0; n < scrolled; ++n) rig.grid.EndLine();
    rig.grid.Write("after");
    const std::size_t before = rig.window.written_cells;
    rig.Present();
    // All 40 x 12 = 480 cells are expected even for a scroll of one row.
    EXPECT_EQ(rig.window.written_cells - before,
              static_cast<std::size_t>(kWindow.columns) * kWindow.rows);
    ExpectWindowShowsGrid(rig.window, rig.grid);
  }
}

TEST(CellWriterTest, TheEndShowsTheCursorOnARowOfItsOwn) {
  struct Case {
    const char* name;
    int row;
    int column;
    bool new_row;
    CursorPlace cursor;
    int scrolls;
  };
  // Error 68 fills columns 1 to 8, so column 9 is right behind it. From row 3 the new row is index
  // 3; from row 6, the last, the window has to scroll, the cursor lands on index 5 and the text
  // moves up to index 4.
  for (const Case& c : {Case{"at a row's start", 3, 1, false, {2, 0}, 0},
                        Case{"behind text", 3, 9, true, {3, 0}, 0},
                        Case{"behind text on the bottom row", 6, 9, true, {5, 0}, 1}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.grid.Clear();
    rig.grid.MoveCursor(c.row, 1);
    rig.grid.Write("Error 68");
    rig.grid.MoveCursor(c.row, c.column);
    rig.Present();
    // The frame is taken with the cursor hidden, yet the window must end with it visible: showing
    // it is up to FinalWrites.
    rig.window.Apply(rig.writer.FinalWrites(rig.frame.Take(rig.grid, false), c.new_row));
    EXPECT_TRUE(rig.window.cursor_visible);
    EXPECT_EQ(rig.window.cursor, c.cursor);
    // The text is where it was drawn, one row higher after the scroll; the row opened is blank.
    EXPECT_EQ(rig.window.Row(c.row - 1 - c.scrolls).substr(0, 8), u"Error 68");
    if (c.scrolls > 0) {
      EXPECT_EQ(rig.window.Row(kSize.rows - 1), std::u16string(20, u' '));
    }
  }
}

TEST(CellWriterTest, AfterALostWindowEveryRowIsDrawnAgain) {
  Rig rig;
  rig.grid.Clear();
  rig.grid.Write("some text");
  rig.Present();
  rig.window = ModelWindow(kSize);  // the console refused the cells, or the window moved
  // The grid has not changed since the last Present, so without this call there would be nothing
  // to write and the new window would stay blank.
  rig.writer.DrawAllNext();
  rig.Present();
  ExpectWindowShowsGrid(rig.window, rig.grid);
}

TEST(CellWriterTest, EveryByteIsShownAsItsCodePage437Glyph) {
  // The brace list makes the leading NUL an ordinary element, where a plain literal would end at
  // it. Control bytes must be drawn as glyphs and not acted on: 0x1B shows a left arrow.
  const std::string bytes{'\0', '\x01', '\x1b', '\x7f', '\x81', '\xb0', '\xe1', '\xff', 'A', '~'};
  Rig rig;
  rig.grid.Clear();
  rig.grid.Write(bytes);
  rig.Present();
  EXPECT_EQ(rig.window.Row(0).substr(0, bytes.size()), u" \u263a\u2190\u2302\u00fc\u2591\u00df A~");
}

std::vector<Key> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  const TimePoint now{};
  decoder.Feed(bytes, now);
  std::vector<Key> keys;
  // Past the lone-ESC wait, so an ESC at the end is decided too.
  while (auto key = decoder.Next(now + KeyDecoder::kLoneEscWait)) keys.push_back(*key);
  return keys;
}

TEST(KeyEventsTest, GiveTheSameKeysAsALinuxTerminal) {
  using Kind = Key::Kind;
  constexpr std::uint32_t kShift = 0x10;
  constexpr std::uint32_t kLeftAlt = 0x02;
  // It contains an Alt bit and a Ctrl bit, yet must give the character itself: AltGr+Q yields @,
  // while x with the left Alt alone yields a character key of code 0.
  constexpr std::uint32_t kRightAltGr = 0x01 | 0x08;  // AltGr arrives as Ctrl+Alt
  struct Case {
    const char* name;
    ConsoleKeyEvent event;
    std::vector<Key> keys;
  };
  // An event holds pressed or released, the repeat count, the virtual-key code, the UTF-16 unit
  // and the control-key state. Enter typed ahead and Ctrl+J both carry a line feed with state
  // 0x08; only the key codes 0x0D and 0x4A tell them apart.
  const std::vector<Case> cases = {
      {"Enter", {true, 1, 0x0D, u'\r', 0}, {{Kind::kEnter, 13}}},
      {"Enter typed ahead in line mode", {true, 1, 0x0D, u'\n', 0x08}, {{Kind::kEnter, 13}}},
      {"Backspace", {true, 1, 0x08, 0x08, 0}, {{Kind::kBackspace, 8}}},
      {"Escape", {true, 1, 0x1B, 0, 0}, {{Kind::kEsc, 27}}},
      {"Left arrow", {true, 1, 0x25, 0, 0x100}, {{Kind::kLeft, 0}}},
      {"Right arrow", {true, 1, 0x27, 0, 0x100}, {{Kind::kCharacter, 0}}},
      {"F1", {true, 1, 0x70, 0, 0}, {{Kind::kCharacter, 0}}},
      {"a", {true, 1, 0x41, u'a', 0}, {{Kind::kCharacter, 'a'}}},
      {"B with Shift", {true, 1, 0x42, u'B', kShift}, {{Kind::kCharacter, 'B'}}},
      {"Ctrl+J", {true, 1, 0x4A, u'\n', 0x08}, {{Kind::kCharacter, 10}}},
      {"Alt+x", {true, 1, 0x58, u'x', kLeftAlt}, {{Kind::kCharacter, 0}}},
      {"AltGr+Q is @", {true, 1, 0x51, u'@', kRightAltGr}, {{Kind::kCharacter, '@'}}},
      {"e acute", {true, 1, 0xDE, u'\u00e9', 0}, {{Kind::kCharacter, 0x82}}},
      {"a character outside the code page", {true, 1, 0, u'\u20ac', 0}, {{Kind::kCharacter, 0}}},
      {"repeated",
       {true, 3, 0x41, u'a', 0},
       {{Kind::kCharacter, 'a'}, {Kind::kCharacter, 'a'}, {Kind::kCharacter, 'a'}}},
      {"released", {false, 1, 0x41, u'a', 0}, {}},
      {"Shift alone", {true, 1, 0x10, 0, kShift}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    const KeyBytes result = AppendKeyBytes(c.event, bytes);
    // kNone has to go together with no keys at all. A key without a character of its own, such as
    // F1, still counts as a key press and decodes to code 0.
    EXPECT_EQ(result == KeyBytes::kNone, c.keys.empty());
    EXPECT_EQ(Decode(bytes), c.keys);
  }
}

TEST(KeyEventsTest, EscapeIsMarkedSoThatItReachesTheDecoderAlone) {
  std::string bytes;
  // The decoder holds back a lone ESC for a while, as it may begin a longer sequence. The separate
  // result lets the caller tell this byte from the start of one.
  EXPECT_EQ(AppendKeyBytes({true, 1, 0x1B, 0, 0}, bytes), KeyBytes::kEscape);
  EXPECT_EQ(bytes, "\x1b");
}

TEST(WideTextTest, EveryByteSurvivesTheWayToUtf16AndBack) {
  Bytes all;
  for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
  EXPECT_EQ(BytesFromWide(WideFromBytes(all)), all);
  EXPECT_EQ(WideFromBytes("C:\\OS\x82.IMG"), L"C:\\OS\u00e9.IMG");
  // The way from UTF-16 can lose text: the euro sign is not in code page 437 and becomes a
  // question mark, while e acute becomes 0x82.
  EXPECT_EQ(BytesFromWide(L"\u20ac\u00e9"), "?\x82");
}

}  // namespace
}  // namespace ospush7
