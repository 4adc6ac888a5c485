#pragma once

#include <string>
#include <string_view>

#include "console/answer_reading.h"
#include "console/screen.h"
#include "platform/console_device.h"

namespace tagsmith {

// The program's text console: the screen model (Screen), the device it is shown on, the output
// operations, and the questions with their answer line editor. Everything shown or typed passes
// through here; the device only shows the model and delivers keys.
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

  // What becomes of keys typed before a question is on the screen.
  enum class Typeahead {
    kKeep,     // they answer it, as on the original keyboard
    kDiscard,  // thrown away once the question is shown: the answer is typed after it was seen
  };

  // Writes the prompt (and "? " when `questionMark`), reads an answer line and returns it read as
  // text; refused answers bring "Redo from start" and the question again. With
  // Typeahead::kDiscard every showing of the question is brought to the device before the keys
  // waiting are thrown away.
  std::string AskText(std::string_view prompt, bool questionMark = true,
                      Typeahead typeahead = Typeahead::kKeep);
  // The same, read as a number.
  float AskNumber(std::string_view prompt, bool questionMark = true);

  // Lets the device show the model during long work; cheap enough to call per record.
  void Progress();
  // Brings the device up to date at once.
  void Flush();
  // Throws away the keys typed so far and not yet read.
  void DiscardTypeahead();

  // The screen model, for the device and for tests.
  const Screen& screen() const { return screen_; }
  const ScreenImage& image() const { return screen_.image(); }
  // Row 1-25 as 80 characters.
  std::string RowText(int row) const { return screen_.RowText(row); }
  int cursorRow() const { return screen_.cursorRow(); }
  // 1 to 81.
  int cursorColumn() const { return screen_.cursorColumn(); }

 private:
  std::string ReadAnswerLine();  // the typed line; Enter's line end made
  void RefuseAnswer(ReadOutcome outcome);

  ConsoleDevice& device_;
  Screen screen_;
};

}  // namespace tagsmith
