#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace tagsmith {

// The 25x80 screen model: the cells, the cursor and its shape, line ends and scrolling. It holds
// the truth of what is shown; a device only paints image().
//
// The cursor's column runs from 1 to 81: column 81 is the state after a character was written in
// column 80, and the next character written goes to column 1 of the following row. A line end
// scrolls rows 1 to 24 only; row 25 is kept. The image's cursor follows every change.
class Screen {
 public:
  Screen();

  // Blanks all 25 rows and puts the cursor at row 1, column 1.
  void Clear();
  // Puts the cursor at row 1-25, column 1-80 (values beyond are clamped); no cell changes.
  void MoveCursor(int row, int column);
  // Puts the cursor at row 1-25, column 1-81 exactly, column 81 being the state behind
  // column 80: for an editor coming back to a place it wrote before.
  void PlaceCursor(int row, int column);

  // Writes `c` at the cursor and moves it on; from column 81 a line end comes first.
  void PutChar(uint8_t c);
  // Every character of `text` through PutChar.
  void Write(std::string_view text);
  // Column 1 of the next row; from row 24 or 25 the cursor goes to row 24 and rows 1-24 scroll.
  void LineEnd();
  // The fitting rule of output: a line end first when `length` characters do not fit in the rest
  // of the row and the cursor is not in column 1.
  void Fit(size_t length);
  // Sets the cell at row 1-25, column 1-80 without moving the cursor.
  void SetCell(int row, int column, uint8_t c) { image_.cells[row - 1][column - 1] = c; }
  // The cursor's shape: shown or hidden, and shaped for insert mode.
  void SetCursorShape(bool visible, bool insertMode);

  const ScreenImage& image() const { return image_; }
  // Row 1-25 as 80 characters.
  std::string RowText(int row) const;
  int cursorRow() const { return row_; }
  // 1 to 81.
  int cursorColumn() const { return column_; }
  // The scrolls made so far, by which a place on rows 1-24 can be followed as it moves up.
  long scrolls() const { return scrolls_; }

 private:
  void Scroll();      // rows 1 to 24 up by one, row 24 blank
  void SyncCursor();  // the image's cursor from row_ and column_

  ScreenImage image_;
  int row_ = 1;
  int column_ = 1;
  long scrolls_ = 0;
};

}  // namespace tagsmith
