#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/screen_painter.h"
#include "tests/support/screen_rows.h"
#include "tests/support/vterm_screen.h"

namespace tagsmith {
namespace {

using testing::ImageShowing;
using testing::VtermScreen;

// Autowrap off, as the terminal session sets it.
constexpr std::string_view kSessionStart = "\x1b[0;37;40m\x1b[?7l\x1b[?25l";

char32_t Scalar(std::string_view utf8) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

// Every cell filled, each of the 256 codes in it (row 1 starts with 0, 1, 2, ...).
ScreenImage AllCodes() {
  ScreenImage image;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      image.cells[row][column] = static_cast<uint8_t>((row * kScreenColumns + column) % 256);
    }
  }
  return image;
}

// Whether the terminal shows the model's cells, naming the first cell that differs.
::testing::AssertionResult ShowsCells(const VtermScreen& vt, const ScreenImage& image,
                                      bool utf8 = true) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      uint8_t code = image.cells[row - 1][column - 1];
      char32_t expected = utf8                          ? Scalar(Cp437Glyph(code))
                          : code == 0                   ? U' '
                          : (code >= 32 && code <= 126) ? char32_t(code)
                                                        : U'?';
      if (vt.Char(row, column) != expected) {
        return ::testing::AssertionFailure()
               << "row " << row << " column " << column << " code " << int(code) << " shows U+"
               << std::hex << uint32_t(vt.Char(row, column)) << ", not U+" << uint32_t(expected)
               << "\nrow: " << vt.RowText(row);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Paint(ScreenPainter& painter, const ScreenImage& image) {
  std::string out;
  painter.Paint(image, out);
  return out;
}

TEST(PainterVtermTest, ShowsAll256CodesAsGlyphsInTheNormalColours) {
  VtermScreen vt;
  vt.Feed(kSessionStart);
  ScreenPainter painter;
  ScreenImage image = AllCodes();
  vt.Feed(Paint(painter, image));
  EXPECT_TRUE(ShowsCells(vt, image));
  EXPECT_EQ(vt.rowsScrolledOff(), 0) << "the bottom-right cell must not scroll";
  for (int row : {1, 13, 25}) {
    for (int column : {1, 27, 80}) {
      SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column);
      VTermScreenCell cell = vt.Cell(row, column);
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.bg));
      EXPECT_EQ(cell.fg.indexed.idx, 7);  // light grey
      EXPECT_EQ(cell.bg.indexed.idx, 0);  // black
    }
  }
}

TEST(PainterVtermTest, NoByteOfShownTextIsAControlCharacter) {
  ScreenPainter painter;
  std::string out = Paint(painter, AllCodes());
  // Every ESC starts one of the painter's own sequences; no other C0 or C1 control goes out.
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    ASSERT_FALSE(b < 0x20 && b != 0x1B) << "control byte " << int(b) << " at " << i;
    ASSERT_NE(b, 0x7F) << "DEL at " << i;
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      EXPECT_EQ(out[i + 1], '[') << "only CSI sequences at " << i;
    }
  }
}

TEST(PainterVtermTest, OutsideUtf8ShowsQuestionMarksForCodesOutsideAscii) {
  VtermScreen vt;
  vt.Feed(kSessionStart);
  ScreenPainter painter({.utf8 = false});
  ScreenImage image = AllCodes();
  std::string out = Paint(painter, image);
  vt.Feed(out);
  EXPECT_TRUE(ShowsCells(vt, image, false));
  for (char c : out) ASSERT_LT(static_cast<uint8_t>(c), 0x80) << "only ASCII goes out";
}

TEST(PainterVtermTest, RepaintsOnlyTheChangedCell) {
  VtermScreen vt;
  ScreenPainter painter;
  ScreenImage image = ImageShowing();
  vt.Feed(Paint(painter, image));
  EXPECT_EQ(Paint(painter, image), "") << "nothing changed, nothing sent";

  image.cells[12][39] = 176;  // light shade
  std::string out = Paint(painter, image);
  vt.Feed(out);
  EXPECT_LE(out.size(), 12u) << "one placement and one glyph: " << ::testing::PrintToString(out);
  EXPECT_TRUE(ShowsCells(vt, image));

  image.cells[24][79] = 1;  // the bottom-right cell: no scroll
  vt.Feed(Paint(painter, image));
  EXPECT_TRUE(ShowsCells(vt, image));
  EXPECT_EQ(vt.rowsScrolledOff(), 0);
}

TEST(PainterVtermTest, NearbyChangesGoOutAsOneRun) {
  ScreenPainter painter;
  ScreenImage image = ImageShowing();
  Paint(painter, image);
  image.cells[3][10] = 'a';
  image.cells[3][13] = 'b';  // two unchanged cells between: cheaper to send them again
  image.cells[3][60] = 'c';  // far away: placed anew
  std::string out = Paint(painter, image);
  EXPECT_EQ(out, "\x1b[4;11Ha  b\x1b[4;61Hc");
}

TEST(PainterVtermTest, RandomChangesAlwaysLeaveTheTerminalShowingTheModel) {
  VtermScreen vt;
  ScreenPainter painter;
  ScreenImage image = ImageShowing();
  vt.Feed(Paint(painter, image));
  std::mt19937 random(2024);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    int changes = static_cast<int>(random() % 40);
    for (int i = 0; i < changes; ++i) {
      image.cells[random() % kScreenRows][random() % kScreenColumns] =
          static_cast<uint8_t>(random());
    }
    if (step % 50 == 0) image = AllCodes();
    vt.Feed(Paint(painter, image));
    ASSERT_TRUE(ShowsCells(vt, image));
  }
  EXPECT_EQ(vt.rowsScrolledOff(), 0);
}

struct CursorCase {
  const char* what;
  int row, column;
  bool visible, insert;
  int shownRow, shownColumn;
  int shape;
};

TEST(PainterVtermTest, PlacesAndShapesTheCursor) {
  const CursorCase cases[] = {
      {"hidden", 5, 10, false, false, 0, 0, 0},
      {"underline", 5, 10, true, false, 5, 10, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"block in insert mode", 11, 1, true, true, 11, 1, VTERM_PROP_CURSORSHAPE_BLOCK},
      {"column 81 shows in column 80", 24, 81, true, false, 24, 80,
       VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"bottom-right cell", 25, 80, true, true, 25, 80, VTERM_PROP_CURSORSHAPE_BLOCK},
  };
  // Each case painted fresh, and each after the one before it on the same terminal.
  VtermScreen shared;
  ScreenPainter sharedPainter;
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenImage image = ImageShowing();
    image.cursorRow = c.row;
    image.cursorColumn = c.column;
    image.cursorVisible = c.visible;
    image.insertMode = c.insert;
    image.cells[c.row - 1][0] = 'x';  // a change, so cells are written before the cursor
    VtermScreen fresh;
    ScreenPainter painter;
    fresh.Feed(Paint(painter, image));
    shared.Feed(Paint(sharedPainter, image));
    for (const VtermScreen* vt : {&fresh, &shared}) {
      EXPECT_EQ(vt->cursorVisible(), c.visible);
      if (!c.visible) continue;
      EXPECT_EQ(vt->cursorRow(), c.shownRow);
      EXPECT_EQ(vt->cursorColumn(), c.shownColumn);
      EXPECT_EQ(vt->cursorShape(), c.shape);
    }
  }
}

TEST(PainterVtermTest, MovingTheCursorAloneSendsOnlyItsPlacement) {
  ScreenPainter painter;
  ScreenImage image = ImageShowing();
  image.cursorVisible = true;
  Paint(painter, image);
  image.cursorColumn = 7;
  EXPECT_EQ(Paint(painter, image), "\x1b[1;7H");
  image.insertMode = true;
  EXPECT_EQ(Paint(painter, image), "\x1b[1 q");
  image.cursorVisible = false;
  EXPECT_EQ(Paint(painter, image), "\x1b[?25l");
}

TEST(PainterVtermTest, LinuxConsoleShapesTheCursorWithItsOwnSequence) {
  ScreenPainter painter({.utf8 = true, .linuxConsole = true});
  ScreenImage image = ImageShowing();
  image.cursorVisible = true;
  std::string underline = Paint(painter, image);
  EXPECT_NE(underline.find("\x1b[?2c"), std::string::npos);
  image.insertMode = true;
  EXPECT_EQ(Paint(painter, image), "\x1b[?4c");  // the lower half block
  EXPECT_EQ(underline.find(" q"), std::string::npos) << "no DECSCUSR on the Linux console";
  EXPECT_EQ(painter.DefaultCursorShape(), "\x1b[?0c");
}

TEST(PainterVtermTest, InvalidateRepaintsEverythingOverAnyContents) {
  VtermScreen vt;
  ScreenPainter painter;
  ScreenImage image = AllCodes();
  vt.Feed(Paint(painter, image));
  vt.Feed("\x1b[2J\x1b[5;5Hgarbage");  // someone else wrote to the terminal
  painter.Invalidate();
  vt.Feed(Paint(painter, image));
  EXPECT_TRUE(ShowsCells(vt, image));
}

TEST(PainterVtermTest, NoticeFitsTheSmallTerminalAndTheNextPaintIsFull) {
  ScreenPainter painter;
  ScreenImage image = ImageShowing();
  image.cells[0][0] = 'Q';
  Paint(painter, image);  // shown while the terminal was large enough
  VtermScreen small(20, 60);
  std::string notice;
  painter.PaintNotice(60, 20, notice);
  small.Feed(notice);
  std::string row1 = small.RowText(1);
  EXPECT_EQ(row1, "Please make the terminal at least 80x25 (it is 60x20)." + std::string(6, ' '));
  EXPECT_EQ(small.RowText(2), std::string(60, ' '));
  EXPECT_FALSE(small.cursorVisible());
  EXPECT_EQ(small.rowsScrolledOff(), 0);

  VtermScreen large;
  large.Feed(Paint(painter, image));  // the model again, in full
  EXPECT_TRUE(ShowsCells(large, image));
}

}  // namespace
}  // namespace tagsmith
