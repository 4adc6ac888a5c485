#pragma once

#include <string>
#include <vector>

#include "console/screen.h"
#include "platform/console_device.h"

namespace tagsmith {

// The line editor of one answer: reads keys from the device until Enter and echoes the line on the
// screen where the prompt left the cursor, wrapping and scrolling like any other output.
class AnswerEditor {
 public:
  static constexpr size_t kMaxLength = 255;

  AnswerEditor(Screen& screen, ConsoleDevice& device);

  // Reads the answer line up to Enter and makes the line end from the row of the edit position.
  // Break ends the program normally, through ErrorTrap::EndProgram.
  std::string Run();

 private:
  // A cell of the screen that holds one character of the line. Rows 1 to 24 are counted with the
  // scrolls made before, so that a scroll moves them up; row 25 never scrolls.
  struct Place {
    long row;
    int column;  // 1 to 80, or 81 for the state behind column 80
    bool bottom;
  };

  // Handles one key; false once the answer is finished.
  bool HandleKey(const Key& key);
  // Types `c` at the edit position.
  void Type(uint8_t c);
  // Shows the line again from index `from`; cells from the line's end up to `oldLength` are
  // blanked.
  void Show(size_t from, size_t oldLength);
  void PutAt(size_t index, uint8_t c);
  // Puts the screen's cursor on `place`.
  void MoveTo(const Place& place);
  Place Here() const;  // the screen's cursor as a place
  Place Behind(const Place& place) const;
  // Where the cursor stands for edit position `index`: on its character, or behind the line.
  Place CursorFor(size_t index) const;
  void ShowCursor();
  void Break();

  Screen& screen_;
  ConsoleDevice& device_;
  std::string line_;
  size_t position_ = 0;
  bool insert_ = false;
  Place start_;
  std::vector<Place> places_;  // the cells given to characters of the line so far
};

}  // namespace tagsmith
