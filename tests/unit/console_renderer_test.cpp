/*
 * Changes a ScreenGrid, takes a frame of it, lets the Renderer turn the frame into terminal output
 * and feeds that output to a FakeScreen, which is then compared with the grid. Some tests also pin
 * the exact bytes, to show that no more than the differences are sent. Because the renderer builds
 * on what it sent before, Start has to come first and its output has to reach the screen in order.
 * Two tests with random output look for states the hand-written cases do not reach.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/cp437.h"
#include "console/renderer.h"
#include "console/screen_frame.h"
#include "console/screen_grid.h"
#include "tests/doubles/fake_screen.h"

namespace ospush7 {
namespace {

using testing::FakeScreen;

constexpr ScreenSize kSize{20, 6};

std::string GlyphOf(std::uint8_t code, GlyphMode mode) {
  if (mode == GlyphMode::kUtf8) return std::string(cp437::GlyphUtf8(code));
  // Plain mode shows the printable range 0x20 to 0x7E as it is and a question mark for any other
  // code.
  return std::string(1, code >= 0x20 && code <= 0x7E ? static_cast<char>(code) : '?');
}

void ExpectScreenShowsGrid(const FakeScreen& screen, const ScreenGrid& grid, GlyphMode mode) {
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(screen.Errors().empty()) << screen.Errors().front();
  for (int row = 1; row <= grid.Size().rows; ++row) {
    std::string expected;
    for (int column = 1; column <= grid.Size().columns; ++column) {
      expected += GlyphOf(grid.At(row, column).character, mode);
    }
    EXPECT_EQ(screen.Row(row), expected) << "row " << row;
  }
}

// A grid, its renderer and the terminal screen it draws on, already started and cleared.
struct RenderRig {
  // Start, the clear and the first Render are all fed to the screen here, so a test's own first
  // Render returns just what the test changed.
  explicit RenderRig(GlyphMode mode = GlyphMode::kUtf8, ScreenSize size = kSize)
      : mode(mode), grid(size), renderer(size, mode), screen(size.columns, size.rows) {
    std::string out;
    renderer.Start(out);
    screen.Feed(out);
    grid.Clear();
    Render();
  }
  // Renders and returns what was sent.
  std::string Render() {
    std::string out;
    renderer.Render(frame.Take(grid, cursor_shown), out);
    screen.Feed(out);
    return out;
  }
  std::string Finish(bool new_row) {
    std::string out;
    renderer.Finish(frame.Take(grid, cursor_shown), new_row, out);
    screen.Feed(out);
    return out;
  }

  GlyphMode mode;
  ScreenGrid grid;
  ScreenFrame frame;
  // Read at each Render or Finish, so a change made by a test takes effect with the next one.
  bool cursor_shown = false;
  Renderer renderer;
  FakeScreen screen;
};

TEST(RendererTest, StartsWithAutoWrapOffAndTheCursorHidden) {
  Renderer renderer(kSize, GlyphMode::kUtf8);
  std::string out;
  renderer.Start(out);
  EXPECT_EQ(out, "\x1b[?7l\x1b[?25l");
}

TEST(RendererTest, TheFirstClearDrawsEveryCellLightGreyOnBlack) {
  RenderRig rig;
  ExpectScreenShowsGrid(rig.screen, rig.grid, rig.mode);
  for (int row = 1; row <= kSize.rows; ++row) {
    for (int column = 1; column <= kSize.columns; ++column) {
      // The pen is an SGR list: 0 resets, 37 is the light grey foreground and 40 the black
      // background.
      EXPECT_EQ(rig.screen.PenAt(row, column), "0;37;40");
    }
  }
  EXPECT_FALSE(rig.screen.AutoWrap());
  EXPECT_FALSE(rig.screen.CursorVisible());
}

TEST(RendererTest, SendsOnlyTheChangedCells) {
  RenderRig rig;
  // The text starts at column 3, so the digits 1234 stand in columns 10 to 13 and the moves below
  // address them one by one.
  rig.grid.MoveCursor(4, 3);
  rig.grid.Write("Loaded 1234 of 5000");
  rig.Render();

  rig.grid.MoveCursor(4, 11);
  rig.grid.Write("3");  // 1234 -> 1334
  EXPECT_EQ(rig.Render(), "\x1b[4;11H3");

  // Two cells one apart: the cell between is sent again, which is shorter than moving over it.
  rig.grid.MoveCursor(4, 10);
  rig.grid.Write("2");  // 2334
  rig.grid.MoveCursor(4, 12);
  rig.grid.Write("4");  // 2344
  // Column 11 is unchanged, but sending its 3 again costs one byte, while even the shortest
  // cursor-forward sequence takes three.
  EXPECT_EQ(rig.Render(), "\x1b[4;10H234");
  // Far apart: the cursor is moved forward instead.
  rig.grid.MoveCursor(4, 3);
  rig.grid.Write("l");
  rig.grid.MoveCursor(4, 21 - 1);
  rig.grid.Write("!");
  // Writing the l leaves the terminal cursor at column 4, and 16 forward from there is column 20.
  EXPECT_EQ(rig.Render(), "\x1b[4;3Hl\x1b[16C!");

  // Changed and changed back before the flush: nothing to send.
  rig.grid.MoveCursor(4, 3);
  // The comparison is with what the terminal already shows, not with a record of writes, so x
  // followed by the old l cancels out.
  rig.grid.Write("x");
  rig.grid.MoveCursor(4, 3);
  rig.grid.Write("l");
  EXPECT_EQ(rig.Render(), "");
  ExpectScreenShowsGrid(rig.screen, rig.grid, rig.mode);
}

TEST(RendererTest, AScrollIsSentAsScrollUp) {
  RenderRig rig;
  for (int row = 1; row <= kSize.rows; ++row) {
    rig.grid.MoveCursor(row, 1);
    rig.grid.Write("row " + std::to_string(row));
  }
  rig.Render();
  // The cursor is on the bottom row, so the line end scrolls the grid. The terminal's own scroll
  // leaves a blank bottom row, and no cell has to be sent.
  rig.grid.EndLine();
  EXPECT_EQ(rig.Render(), "\x1b[1S");
  ExpectScreenShowsGrid(rig.screen, rig.grid, rig.mode);

  // Output after scrolls within one flush: the scroll first, then the new cells.
  rig.grid.EndLine();
  rig.grid.Write("new");
  rig.grid.EndLine();
  // The first EndLine scrolls once, "new" goes on row 6 and the second EndLine lifts it to row 5.
  // The two scrolls are joined into one sequence, and the text is addressed where it ends up.
  EXPECT_EQ(rig.Render(), "\x1b[2S\x1b[5;1Hnew");
  ExpectScreenShowsGrid(rig.screen, rig.grid, rig.mode);
  // The row uncovered by a scroll must have the normal colours too, although no cell of it was
  // drawn.
  EXPECT_EQ(rig.screen.PenAt(kSize.rows, 1), "0;37;40");
}

TEST(RendererTest, ShowsCodePage437Glyphs) {
  // Built from single characters so that the leading NUL is kept and counted in size().
  const std::string bytes{'\0', '\x01', '\x1b', '\x7f', '\x81', '\xb0', '\xe1', '\xff', 'A', '~'};
  struct Case {
    GlyphMode mode;
    std::vector<std::string> glyphs;
  };
  for (const Case& c :
       {Case{GlyphMode::kUtf8, {" ", "☺", "←", "⌂", "ü", "░", "ß", " ", "A", "~"}},
        Case{GlyphMode::kAscii, {"?", "?", "?", "?", "?", "?", "?", "?", "A", "~"}}}) {
    SCOPED_TRACE(c.mode == GlyphMode::kUtf8 ? "UTF-8" : "ASCII");
    RenderRig rig(c.mode);
    rig.grid.Write(bytes);
    rig.Render();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_EQ(rig.screen.GlyphAt(1, static_cast<int>(i) + 1), c.glyphs[i]) << "byte " << i;
    }
  }
}

TEST(RendererTest, NoByteOfTextReachesTheTerminalAsAControlCharacter) {
  std::string every_byte;
  for (int code = 0; code < 256; ++code) every_byte += static_cast<char>(code);
  for (const GlyphMode mode : {GlyphMode::kUtf8, GlyphMode::kAscii}) {
    SCOPED_TRACE(mode == GlyphMode::kUtf8 ? "UTF-8" : "ASCII");
    // The two writes come to 17 + 256 = 273 characters. They fit in four rows of 80, while the
    // default 20 by 6 grid has just 120 cells and would scroll some of them away.
    RenderRig rig(mode, {80, 25});
    // Text that would clear the screen and set the window title if it were passed on as it is; it
    // has to appear as glyphs instead.
    rig.grid.Write("\x1b[2J\a\r\n\x1b]0;title\a");
    rig.grid.Write(every_byte);
    const std::string out = rig.Render();
    ExpectScreenShowsGrid(rig.screen, rig.grid, mode);
    // Every C0 byte in the output is the ESC of one of the renderer's own CSI sequences.
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto byte = static_cast<unsigned char>(out[i]);
      if (byte < 0x20 || byte == 0x7F) {
        ASSERT_EQ(byte, 0x1B) << "at " << i;
        ASSERT_LT(i + 1, out.size());
        EXPECT_EQ(out[i + 1], '[');
      }
      if (mode == GlyphMode::kAscii) {
        EXPECT_LT(byte, 0x80) << "at " << i;
      }
    }
  }
}

TEST(RendererTest, ThePlainGlyphTableHasNoControlCharacters) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t shown = cp437::CharacterOf(static_cast<std::uint8_t>(code));
    // Rules out the C0 controls, DEL and the C1 range 0x80 to 0x9F, which some terminals also act
    // on.
    EXPECT_FALSE(shown < 0x20 || (shown >= 0x7F && shown <= 0x9F));
    if (code >= 0x80) {
      EXPECT_EQ(cp437::CodeOf(shown), code);
    }
  }
  EXPECT_EQ(cp437::GlyphUtf8(0x01), "☺");
  EXPECT_EQ(cp437::GlyphUtf8(0x1B), "←");
  EXPECT_EQ(cp437::GlyphUtf8(0x7F), "⌂");
  EXPECT_EQ(cp437::GlyphUtf8(0x00), " ");
  EXPECT_EQ(cp437::GlyphUtf8(0xFF), " ");
  EXPECT_EQ(cp437::GlyphUtf8(0xDB), "█");
  EXPECT_EQ(cp437::CodeOf(U'ü'), 0x81);
  EXPECT_EQ(cp437::CodeOf(U'☺'), 0x01);
  EXPECT_EQ(cp437::CodeOf(U'€'), std::nullopt);
}

TEST(RendererTest, TheCursorMarkIsShownAtTheGridCursor) {
  RenderRig rig;
  rig.grid.MoveCursor(3, 1);
  rig.grid.Write("? ");
  rig.cursor_shown = true;
  rig.Render();
  EXPECT_TRUE(rig.screen.CursorVisible());
  EXPECT_EQ(rig.screen.CursorRow(), 3);
  EXPECT_EQ(rig.screen.CursorColumn(), 3);
  // The cursor's place and visibility are remembered like the cells, so an unchanged frame sends
  // nothing.
  EXPECT_EQ(rig.Render(), "");

  // Moving back over a row start: the terminal cursor follows the grid.
  rig.grid.StepBack();
  rig.grid.MoveCursor(2, 20);
  rig.Render();
  EXPECT_EQ(rig.screen.CursorRow(), 2);
  EXPECT_EQ(rig.screen.CursorColumn(), 20);

  rig.cursor_shown = false;
  // Hiding needs no cursor move, even though the grid cursor has a place.
  EXPECT_EQ(rig.Render(), "\x1b[?25l");
  EXPECT_FALSE(rig.screen.CursorVisible());
}

TEST(RendererTest, FinishLeavesTheCursorAtTheGridCursorAndRestoresTheModes) {
  RenderRig rig;
  rig.grid.MoveCursor(3, 1);
  rig.grid.Write("end");
  rig.grid.EndLine();
  // Changes not yet rendered are drawn first; then the cursor goes to the grid's place, the
  // colours are reset, the cursor is shown and auto-wrap is turned on again.
  EXPECT_EQ(rig.Finish(false), "\x1b[3;1Hend\x1b[4;1H\x1b[0m\x1b[?25h\x1b[?7h");
  EXPECT_TRUE(rig.screen.CursorVisible());
  EXPECT_TRUE(rig.screen.AutoWrap());
  EXPECT_EQ(rig.screen.CursorRow(), 4);
  EXPECT_EQ(rig.screen.CursorColumn(), 1);
}

// The fresh row at the end: CR LF after the modes are undone; on the bottom row the terminal
// scrolls one row as for any line.
TEST(RendererTest, FinishWithANewRowEndsOnTheNextRowsStart) {
  for (const int row : {3, 6}) {
    SCOPED_TRACE(row);
    RenderRig rig;
    rig.grid.MoveCursor(row, 5);
    rig.grid.Write("Error 68");
    EXPECT_TRUE(rig.Finish(true).ends_with("\x1b[0m\x1b[?25h\x1b[?7h\r\n"));
    EXPECT_TRUE(rig.screen.Errors().empty());
    // From row 3 the cursor ends on row 4 with no scroll. From row 6 it ends on 6 + 1 - 1 = 6,
    // with one scroll and the text moved up to row 5.
    const int scrolls = row == kSize.rows ? 1 : 0;
    EXPECT_EQ(rig.screen.CursorRow(), row + 1 - scrolls);
    EXPECT_EQ(rig.screen.CursorColumn(), 1);
    EXPECT_EQ(rig.screen.Scrolls(), scrolls);
    EXPECT_NE(rig.screen.Row(row - scrolls).find("Error 68"), std::string::npos);
  }
}

TEST(RendererTest, AfterInvalidateEveryCellIsDrawnAgain) {
  RenderRig rig;
  rig.grid.Write("abc");
  rig.Render();
  rig.renderer.Invalidate();
  FakeScreen fresh(kSize.columns, kSize.rows);
  std::string out;
  rig.renderer.Render(rig.frame.Take(rig.grid, false), out);
  // Start's output, which turns auto-wrap off, went to the rig's own screen, so this one is given
  // that mode by hand.
  fresh.Feed("\x1b[?7l");
  fresh.Feed(out);
  ExpectScreenShowsGrid(fresh, rig.grid, rig.mode);
  EXPECT_EQ(fresh.PenAt(1, 1), "0;37;40");
}

// After a redraw for a window of another size, the window shows the part of the grid that fits
// in it (blanks beyond the grid), whatever the grid goes through, scrolls included.
TEST(RendererTest, AfterARedrawTheWindowShowsTheGridClippedToItsSize) {
  constexpr ScreenSize kGrid{13, 5};
  // One window smaller both ways, one with fewer rows only and one larger both ways.
  for (const ScreenSize window : {ScreenSize{9, 3}, ScreenSize{13, 2}, ScreenSize{20, 8}}) {
    SCOPED_TRACE(std::to_string(window.columns) + " x " + std::to_string(window.rows));
    // A fixed seed, so that a failing step can be reached again by running the test again.
    std::mt19937 random(11);
    ScreenGrid grid(kGrid);
    ScreenFrame frame;
    Renderer renderer(kGrid, GlyphMode::kAscii);
    FakeScreen screen(window.columns, window.rows);
    std::string out;
    renderer.Start(out);
    grid.Clear();
    grid.Write("drawn before the window changed");
    renderer.Render(frame.Take(grid, false), out);
    screen.Feed(out);
    out.clear();
    // The output stays in out and reaches the screen together with that of the first render in the
    // loop.
    renderer.Redraw(window, out);
    for (int step = 0; step < 2000; ++step) {
      // Of 100 values, 55 write, 20 end the line, 10 move the cursor, 2 clear and 13 change
      // nothing.
      const int action = static_cast<int>(random() % 100);
      if (action < 55) {
        std::string text(random() % 20, ' ');
        // Adding 0 to 94 to 0x20 gives 0x20 to 0x7E, the printable ASCII characters.
        for (char& c : text) c = static_cast<char>(0x20 + random() % 0x5F);
        grid.Write(text);
      } else if (action < 75) {
        grid.EndLine();
      } else if (action < 85) {
        grid.MoveCursor(1 + static_cast<int>(random() % 5), 1 + static_cast<int>(random() % 13));
      } else if (action < 87) {
        grid.Clear();
      }
      // About three steps in four are not rendered, so several writes and scrolls gather in one
      // frame.
      if (random() % 4 != 0) continue;
      renderer.Render(frame.Take(grid, false), out);
      screen.Feed(out);
      out.clear();
      ASSERT_TRUE(screen.Errors().empty()) << screen.Errors().front();
      for (int row = 1; row <= window.rows; ++row) {
        std::string expected;
        for (int column = 1; column <= window.columns; ++column) {
          const bool inside = row <= kGrid.rows && column <= kGrid.columns;
          expected += inside ? GlyphOf(grid.At(row, column).character, GlyphMode::kAscii) : " ";
        }
        ASSERT_EQ(screen.Row(row), expected) << "row " << row << ", step " << step;
      }
    }
  }
}

// Whatever the grid goes through, the screen shows it after each render.
TEST(RendererTest, TheScreenFollowsTheGridThroughRandomOutput) {
  for (const GlyphMode mode : {GlyphMode::kUtf8, GlyphMode::kAscii}) {
    SCOPED_TRACE(mode == GlyphMode::kUtf8 ? "UTF-8" : "ASCII");
    std::mt19937 random(7);
    // Texts of up to 19 characters on 13 columns and 5 rows wrap and scroll often.
    RenderRig rig(mode, {13, 5});
    for (int step = 0; step < 3000; ++step) {
      const int action = static_cast<int>(random() % 100);
      if (action < 55) {
        std::string text(random() % 20, ' ');
        // Any byte value may occur here, control characters included.
        for (char& c : text) c = static_cast<char>(random() % 256);
        rig.grid.Write(text);
      } else if (action < 70) {
        rig.grid.EndLine();
      } else if (action < 80) {
        rig.grid.MoveCursor(1 + static_cast<int>(random() % 5),
                            1 + static_cast<int>(random() % 13));
      } else if (action < 88) {
        rig.grid.StepBack();
      } else if (action < 90) {
        rig.grid.Clear();
      } else if (action < 93) {
        rig.cursor_shown = random() % 2 == 0;
      }
      if (random() % 4 == 0) {
        rig.Render();
        ASSERT_NO_FATAL_FAILURE(ExpectScreenShowsGrid(rig.screen, rig.grid, mode)) << step;
        // The helper reports with EXPECT, which is not a fatal failure and passes the line above.
        // This check stops the run at the first mismatch.
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace ospush7
