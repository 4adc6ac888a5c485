#pragma once

#include <string>
#include <string_view>

#include "console/answer_reading.h"
#include "platform/console_device.h"

namespace tagsmith {

// The program's text screen: a 25x80 screen model with a cursor, the output operations, and the
// questions with their answer line editor. Everything shown or typed passes through here; the
// device only shows the model and delivers keys.
//
// The cursor's column runs from 1 to 81: column 81 is the state after a character was written in
// column 80, and the next character written goes to column 1 of the following row. A line end
// scrolls rows 1 to 24 only; row 25 is kept.
class Console {
 public:
  explicit Console(ConsoleDevice& device);

  // Blanks all 25 rows and puts the cursor at row 1, column 1.
  void ClearScreen();
  // Puts the cursor at row 1-25, column 1-80; the screen does not change.
  void MoveCursor(int row, int column);
  // Writes `text` at the cursor after the fitting rule: when it does not fit in the rest of the
  // row and the cursor is not in column 1, a line end comes first.
  void ShowText(std::string_view text);
  // ShowText, then a line end.
  void ShowLine(std::string_view text = {});
  // Writes NumberText(value) and one blank, after the fitting rule.
  void ShowNumber(float value);
  // ShowNumber, then a line end.
  void ShowNumberLine(float value);

  // Writes the prompt (and "? " when `questionMark`), reads an answer line and returns it read as
  // text; refused answers bring "Redo from start" and the question again.
  std::string AskText(std::string_view prompt, bool questionMark = true);
  // The same, read as a number.
  float AskNumber(std::string_view prompt, bool questionMark = true);

  // Lets the device show the model during long work; cheap enough to call per record.
  void Progress();
  // Brings the device up to date at once.
  void Flush();

  // The screen model, for the device and for tests.
  const ScreenImage& image() const { return image_; }
  // Row 1-25 as 80 characters.
  std::string RowText(int row) const;
  int cursorRow() const { return row_; }
  // 1 to 81.
  int cursorColumn() const { return column_; }

 private:
  friend class AnswerEditor;

  void PutChar(uint8_t c);  // writes one character at the cursor
  void LineEnd();
  void Scroll();  // rows 1 to 24 up by one, row 24 blank
  void Fit(size_t length);
  void Write(std::string_view text);  // every character through PutChar, no fitting
  void SyncCursor();                  // the image's cursor from row_ and column_
  std::string ReadAnswerLine();       // the typed line; Enter's line end made
  void RefuseAnswer(ReadOutcome outcome);

  ConsoleDevice& device_;
  ScreenImage image_;
  int row_ = 1;
  int column_ = 1;
  // Scrolls made so far; the answer editor follows the cells of its line by it.
  long scrolls_ = 0;
};

}  // namespace tagsmith
