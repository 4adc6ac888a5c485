#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "tests/support/scripted_device.h"

namespace tagsmith {
namespace {

using testing::Row;
using testing::ScreenDump;
using testing::ScriptedDevice;

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() : console(device) {}

  // Writes "Row N" at column 1 of every row, N being the row number.
  void FillRows() {
    for (int row = 1; row <= kScreenRows; ++row) {
      console.MoveCursor(row, 1);
      console.ShowText("Row " + std::to_string(row));
    }
  }

  ScriptedDevice device;
  Console console;
};

TEST_F(ScreenTest, StartsBlankWithCursorHome) {
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(console.RowText(row), Row(""));
  EXPECT_EQ(console.cursorRow(), 1);
  EXPECT_EQ(console.cursorColumn(), 1);
  EXPECT_FALSE(console.image().cursorVisible);
}

TEST_F(ScreenTest, ClearScreenBlanksEveryRowAndHomesTheCursor) {
  FillRows();
  console.ClearScreen();
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(console.RowText(row), Row("")) << row;
  EXPECT_EQ(console.cursorRow(), 1);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(ScreenTest, MoveCursorChangesNothingOnScreen) {
  FillRows();
  console.MoveCursor(10, 1);
  EXPECT_EQ(console.RowText(10), Row("Row 10"));
  console.ShowText("X");
  EXPECT_EQ(console.RowText(10), Row("Xow 10")) << ScreenDump(console.image());
}

TEST_F(ScreenTest, LineEndKeepsOldTextOnBothRows) {
  FillRows();
  console.MoveCursor(5, 1);
  console.ShowLine("ab");
  EXPECT_EQ(console.RowText(5), Row("abw 5"));
  EXPECT_EQ(console.RowText(6), Row("Row 6"));
  EXPECT_EQ(console.cursorRow(), 6);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(ScreenTest, EightyCharacterLineLeavesNoEmptyRow) {
  const std::string text(80, 'x');
  console.ShowLine(text);
  console.ShowLine("next");
  EXPECT_EQ(console.RowText(1), text);
  EXPECT_EQ(console.RowText(2), Row("next")) << ScreenDump(console.image());
  EXPECT_EQ(console.cursorRow(), 3);
}

TEST_F(ScreenTest, ColumnEightyOneIsShownInColumnEighty) {
  console.ShowText(std::string(80, 'x'));
  EXPECT_EQ(console.cursorRow(), 1);
  EXPECT_EQ(console.cursorColumn(), 81);
  EXPECT_EQ(console.image().cursorColumn, 80);
  console.ShowText("y");  // no room at all: to the next row
  EXPECT_EQ(console.RowText(2), Row("y"));
  EXPECT_EQ(console.cursorColumn(), 2);
}

TEST_F(ScreenTest, HundredCharactersRunOverTwoRows) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += char('0' + i % 10);
  console.ShowText(text);
  EXPECT_EQ(console.RowText(1), text.substr(0, 80));
  EXPECT_EQ(console.RowText(2), Row(text.substr(80)));
  EXPECT_EQ(console.cursorRow(), 2);
  EXPECT_EQ(console.cursorColumn(), 21);
}

// The fitting rule: a text that does not fit the rest of the row starts on the next one, unless
// the cursor is in column 1.
TEST_F(ScreenTest, FittingRule) {
  struct Case {
    int column;
    size_t length;
    bool movesDown;
  };
  const Case cases[] = {
      {1, 80, false}, {1, 100, false}, {60, 21, false}, {60, 22, true},
      {60, 30, true}, {80, 1, false},  {80, 2, true},   {2, 80, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + ", length " + std::to_string(c.length));
    console.ClearScreen();
    console.MoveCursor(3, c.column);
    console.ShowText(std::string(c.length, 't'));
    const int firstRow = c.movesDown ? 4 : 3;
    const int firstColumn = c.movesDown ? 1 : c.column;
    EXPECT_EQ(console.image().cells[firstRow - 1][firstColumn - 1], 't')
        << ScreenDump(console.image());
    if (c.movesDown) {
      EXPECT_EQ(console.RowText(3), Row(""));
    }
  }
}

TEST_F(ScreenTest, NumberAtColumn79MovesToTheNextRow) {
  console.MoveCursor(1, 79);
  console.ShowNumber(5);  // " 5 " is three characters, the room two
  EXPECT_EQ(console.RowText(1), Row(""));
  EXPECT_EQ(console.RowText(2), Row(" 5 "));
  console.MoveCursor(5, 78);
  console.ShowNumber(5);  // exactly fits
  EXPECT_EQ(console.RowText(5), Row(std::string(77, ' ') + " 5 "));
  EXPECT_EQ(console.cursorColumn(), 81);
}

TEST_F(ScreenTest, RecordLineSpacing) {
  console.ShowText("Record #");
  console.ShowNumber(12);
  console.ShowLine(" processed");
  EXPECT_EQ(console.RowText(1), Row("Record # 12  processed"));
  console.ShowNumberLine(-3);
  EXPECT_EQ(console.RowText(2), Row("-3 "));
  EXPECT_EQ(console.cursorRow(), 3);
}

TEST_F(ScreenTest, EmptyShowLineIsJustALineEnd) {
  console.MoveCursor(7, 1);
  console.ShowLine();
  EXPECT_EQ(console.cursorRow(), 8);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// A line end from row 24 or 25 scrolls rows 1 to 24 up by one and leaves the cursor on row 24;
// row 25 keeps what it holds.
TEST_F(ScreenTest, LineEndOnTheLastTwoRowsScrollsAndKeepsRow25) {
  struct Case {
    int row;
    const char* text;
    const char* row23;
    const char* row25;
  };
  const Case cases[] = {
      {24, "Last", "Last24", "Row 25"},
      {25, "Bottom", "Row 24", "Bottom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line end on row " + std::to_string(c.row));
    console.ClearScreen();
    FillRows();
    console.MoveCursor(c.row, 1);
    console.ShowLine(c.text);
    for (int row = 1; row <= 22; ++row) {
      EXPECT_EQ(console.RowText(row), Row("Row " + std::to_string(row + 1))) << row;
    }
    EXPECT_EQ(console.RowText(23), Row(c.row23));
    EXPECT_EQ(console.RowText(24), Row(""));
    EXPECT_EQ(console.RowText(25), Row(c.row25)) << ScreenDump(console.image());
    EXPECT_EQ(console.cursorRow(), 24);
    EXPECT_EQ(console.cursorColumn(), 1);
  }
}

TEST_F(ScreenTest, TextRunningPastRow24Scrolls) {
  console.MoveCursor(24, 75);
  console.ShowText("abcdefghij");  // does not fit: a line end first, scrolling
  EXPECT_EQ(console.RowText(24), Row("abcdefghij"));
  EXPECT_EQ(console.cursorRow(), 24);
  console.ShowText(std::string(70, '.'));  // runs into column 81 on row 24, no scroll yet
  EXPECT_EQ(console.RowText(23), Row(""));
  console.ShowText("z");
  EXPECT_EQ(console.RowText(23).substr(0, 10), "abcdefghij");
  EXPECT_EQ(console.RowText(24), Row("z"));
}

TEST_F(ScreenTest, ProgressAndFlushHandTheImageWithItsCursor) {
  console.ShowText(std::string(80, 'p'));
  console.Progress();
  EXPECT_EQ(device.progressCalls(), 1);
  console.Flush();
  EXPECT_EQ(device.shown().cursorRow, 1);
  EXPECT_EQ(device.shown().cursorColumn, 80);
  EXPECT_EQ(device.shown().cells[0][79], 'p');
}

}  // namespace
}  // namespace tagsmith
