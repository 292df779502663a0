// The Windows console's model: the renderer's output applied to cells, keys turned into the
// bytes the key decoder reads, code page 437 names in UTF-16.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/screen_frame.h"
#include "console/screen_grid.h"
#include "host/windows/cell_screen.h"
#include "host/windows/key_events.h"
#include "host/windows/wide_text.h"

namespace ospush7 {
namespace {

constexpr ScreenSize kSize{20, 6};

void ExpectCellsShowGrid(const CellScreen& cells, const ScreenGrid& grid) {
  for (int row = 1; row <= grid.Size().rows; ++row) {
    for (int column = 1; column <= grid.Size().columns; ++column) {
      const std::uint8_t code = grid.At(row, column).character;
      // 0xFF is shown as a plain blank, like 0x00.
      const char32_t expected = code == 0xFF ? U' ' : cp437::CharacterOf(code);
      ASSERT_EQ(static_cast<char32_t>(cells.At(row - 1, column - 1)), expected)
          << "row " << row << " column " << column;
    }
  }
}

// A grid, its renderer and the cells the renderer's output lands on.
struct Rig {
  Rig() : grid(kSize), renderer(kSize, GlyphMode::kUtf8), cells(kSize) {
    std::string out;
    renderer.Start(out);
    cells.Apply(out);
  }
  void Render() {
    std::string out;
    renderer.Render(frame.Take(grid, cursor_shown), out);
    cells.Apply(out);
  }
  ScreenGrid grid;
  ScreenFrame frame;
  bool cursor_shown = false;
  Renderer renderer;
  CellScreen cells;
};

TEST(CellScreenTest, ShowsWhatTheRendererDrawsThroughWritesWrapsAndScrolls) {
  Rig rig;
  std::mt19937 random(7);
  for (int frame = 0; frame < 200; ++frame) {
    SCOPED_TRACE(frame);
    const int action = static_cast<int>(random() % 10);
    if (action < 6) {
      Bytes text;
      for (std::size_t i = 0, n = random() % 30; i < n; ++i) {
        text += static_cast<char>(random() % 256);  // every byte, control bytes included
      }
      rig.grid.Write(text);
    } else if (action < 8) {
      rig.grid.EndLine();
    } else if (action == 8) {
      rig.grid.MoveCursor(static_cast<int>(random() % kSize.rows) + 1,
                          static_cast<int>(random() % kSize.columns) + 1);
    } else {
      rig.grid.Clear();
    }
    rig.Render();
    ExpectCellsShowGrid(rig.cells, rig.grid);
  }
}

TEST(CellScreenTest, EndsWithTheCursorShownAtTheGridsCursor) {
  Rig rig;
  rig.grid.Write("Cannot Find ");
  rig.Render();
  EXPECT_FALSE(rig.cells.CursorVisible());
  rig.grid.EndLine();
  std::string out;
  rig.renderer.Finish(rig.frame.Take(rig.grid, false), false, out);
  rig.cells.Apply(out);
  EXPECT_TRUE(rig.cells.CursorVisible());
  EXPECT_EQ(rig.cells.CursorRow(), rig.grid.Row() - 1);
  EXPECT_EQ(rig.cells.CursorColumn(), rig.grid.Column() - 1);
}

TEST(CellScreenTest, AScrollLeavesOnlyTheRowsWrittenAfterItToBeDrawn) {
  CellScreen cells(kSize);
  cells.Apply("\x1b[1;1Ha\x1b[6;1Hz");
  cells.TakeChanges();
  // Row 6 is written, then everything moves up two rows: the write is now on row 4.
  cells.Apply("\x1b[6;1Hy\x1b[2S\x1b[6;3Hq");
  const CellScreen::Changes changes = cells.TakeChanges();
  EXPECT_EQ(changes.scrolled_rows, 2);
  EXPECT_EQ(changes.first_row, 3);
  EXPECT_EQ(changes.last_row, 5);
  EXPECT_EQ(cells.RowText(3), u"y" + std::u16string(kSize.columns - 1, u' '));
  EXPECT_EQ(cells.RowText(5), u"  q" + std::u16string(kSize.columns - 3, u' '));
  EXPECT_EQ(cells.RowText(0), std::u16string(kSize.columns, u' '));
}

TEST(CellScreenTest, TheFreshRowAtTheEndScrollsOnTheBottomRow) {
  CellScreen cells(kSize);
  cells.Apply("\x1b[6;1Hlast\r\n");
  EXPECT_EQ(cells.CursorRow(), 5);
  EXPECT_EQ(cells.CursorColumn(), 0);
  EXPECT_EQ(cells.RowText(4).substr(0, 4), u"last");
  EXPECT_EQ(cells.TakeChanges().scrolled_rows, 1);
  cells.Apply("\x1b[2;5Hx\r\n");
  EXPECT_EQ(cells.CursorRow(), 2);
  EXPECT_EQ(cells.TakeChanges().scrolled_rows, 0);
}

TEST(CellScreenTest, EraseAllBlanksEveryCell) {
  Rig rig;
  rig.grid.Write("some text");
  rig.Render();
  std::string out;
  rig.renderer.Redraw(kSize, out);
  rig.cells.Apply(out);
  EXPECT_EQ(rig.cells.RowText(0), std::u16string(kSize.columns, u' '));
  rig.Render();  // the renderer sends the grid again
  ExpectCellsShowGrid(rig.cells, rig.grid);
}

TEST(CellScreenTest, AfterARefusedPresentationEverythingIsDrawnAgain) {
  CellScreen cells(kSize);
  cells.Apply("\x1b[3;1Hab\x1b[1S");
  cells.TakeChanges();  // taken, but the console refused them
  cells.MarkAllChanged();
  const CellScreen::Changes changes = cells.TakeChanges();
  EXPECT_EQ(changes.scrolled_rows, 0);
  EXPECT_EQ(changes.first_row, 0);
  EXPECT_EQ(changes.last_row, kSize.rows - 1);
  EXPECT_TRUE(changes.cursor_moved);
  EXPECT_EQ(cells.RowText(1).substr(0, 2), u"ab");
}

TEST(CellScreenTest, ASequenceOrCharacterCutBetweenWritesIsJoined) {
  CellScreen cells(kSize);
  const std::string bytes = "\x1b[2;3H\xe2\x95\x94x\x1b[?25l";  // U+2554 then x
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    CellScreen split(kSize);
    split.Apply(bytes.substr(0, cut));
    split.Apply(bytes.substr(cut));
    EXPECT_EQ(split.At(1, 2), u'\u2554');
    EXPECT_EQ(split.At(1, 3), u'x');
    EXPECT_FALSE(split.CursorVisible());
  }
}

TEST(CellScreenTest, TheLastColumnKeepsTheCursorAsWithAutoWrapOff) {
  CellScreen cells(kSize);
  cells.Apply("\x1b[6;19Habc");
  EXPECT_EQ(cells.At(5, 18), u'a');
  EXPECT_EQ(cells.At(5, 19), u'c');
  EXPECT_EQ(cells.CursorRow(), 5);
  EXPECT_EQ(cells.At(0, 0), u' ');  // nothing scrolled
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
  constexpr std::uint32_t kRightAltGr = 0x01 | 0x08;  // AltGr arrives as Ctrl+Alt
  struct Case {
    const char* name;
    ConsoleKeyEvent event;
    std::vector<Key> keys;
  };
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
    EXPECT_EQ(result == KeyBytes::kNone, c.keys.empty());
    EXPECT_EQ(Decode(bytes), c.keys);
  }
}

TEST(KeyEventsTest, EscapeIsMarkedSoThatItReachesTheDecoderAlone) {
  std::string bytes;
  EXPECT_EQ(AppendKeyBytes({true, 1, 0x1B, 0, 0}, bytes), KeyBytes::kEscape);
  EXPECT_EQ(bytes, "\x1b");
}

TEST(WideTextTest, EveryByteSurvivesTheWayToUtf16AndBack) {
  Bytes all;
  for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
  EXPECT_EQ(BytesFromWide(WideFromBytes(all)), all);
  EXPECT_EQ(WideFromBytes("C:\\OS\x82.IMG"), L"C:\\OS\u00e9.IMG");
  EXPECT_EQ(BytesFromWide(L"\u20ac\u00e9"), "?\x82");
}

}  // namespace
}  // namespace ospush7
