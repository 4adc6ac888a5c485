#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/screen.h"
#include "tests/support/scripted_device.h"

namespace tagsmith {
namespace {

using testing::Row;
using testing::ScreenDump;

// The placing the answer editor relies on: column 81 is reachable only by PlaceCursor, and from
// there the next character wraps as after a write in column 80.
TEST(ScreenModelTest, PlaceCursorReachesTheStateBehindColumn80) {
  struct Case {
    int row, column;
    int placedRow, placedColumn, movedColumn;
  };
  const Case cases[] = {
      {3, 81, 3, 81, 80},
      {3, 82, 3, 81, 80},
      {0, 0, 1, 1, 1},
      {26, 40, 25, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    Screen screen;
    screen.PlaceCursor(c.row, c.column);
    EXPECT_EQ(screen.cursorRow(), c.placedRow);
    EXPECT_EQ(screen.cursorColumn(), c.placedColumn);
    EXPECT_EQ(screen.image().cursorColumn, std::min(c.placedColumn, kScreenColumns));
    screen.MoveCursor(c.row, c.column);
    EXPECT_EQ(screen.cursorColumn(), c.movedColumn);
  }
  Screen screen;
  screen.PlaceCursor(3, 81);
  screen.PutChar('x');
  EXPECT_EQ(screen.RowText(4), Row("x")) << ScreenDump(screen.image());
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 2);
}

// SetCell changes one cell and nothing else; scrolls are counted so that a place can be
// followed as it moves up.
TEST(ScreenModelTest, SetCellAndScrollCount) {
  Screen screen;
  screen.MoveCursor(24, 5);
  screen.SetCell(24, 1, 'a');
  screen.SetCell(25, 80, 'z');
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_EQ(screen.cursorColumn(), 5);
  EXPECT_EQ(screen.scrolls(), 0);
  screen.LineEnd();
  screen.LineEnd();
  EXPECT_EQ(screen.scrolls(), 2);
  EXPECT_EQ(screen.RowText(22), Row("a")) << ScreenDump(screen.image());
  EXPECT_EQ(screen.RowText(25), Row(std::string(79, ' ') + "z"));
  screen.SetCursorShape(true, true);
  EXPECT_TRUE(screen.image().cursorVisible);
  EXPECT_TRUE(screen.image().insertMode);
  screen.Clear();
  EXPECT_EQ(screen.RowText(25), Row(""));
  EXPECT_TRUE(screen.image().cursorVisible) << "clearing keeps the cursor's shape";
}

}  // namespace
}  // namespace tagsmith
