// Types an arbitrary key sequence into a question asked from an arbitrary cursor position and
// checks the editor's invariants after every key: the cursor stays on the screen, the line never
// passes 255 characters, Break ends the program normally, and the answer given back is the one
// that a plain model of the line, fed the same keys, reads.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/program_end.h"
#include "console/answer_reading.h"
#include "console/console.h"
#include "tests/support/scripted_device.h"

namespace {

using tagsmith::Console;
using tagsmith::Key;
using tagsmith::KeyCode;
using tagsmith::ProgramEnd;
using tagsmith::ReadOutcome;
using tagsmith::testing::ScriptedDevice;
using tagsmith::testing::ScriptExhausted;

[[noreturn]] void Fail(const char* what, const std::vector<Key>& keys) {
  std::fprintf(stderr, "line_editor: %s\nkeys (%zu):", what, keys.size());
  for (const Key& key : keys) {
    if (key.code == KeyCode::kCharacter)
      std::fprintf(stderr, " %02x", key.character);
    else
      std::fprintf(stderr, " <%d>", static_cast<int>(key.code));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

// The answer line as the key table describes it, without the screen.
class LineModel {
 public:
  // Applies one key; false once Enter ends the line.
  bool Apply(const Key& key) {
    switch (key.code) {
      case KeyCode::kCharacter:
        if (key.character >= 32) Type(static_cast<char>(key.character));
        break;
      case KeyCode::kEnter:
        return false;
      case KeyCode::kBackspace:
        if (position_ > 0)
          line_.erase(--position_, 1);
        else if (!line_.empty())
          line_.erase(0, 1);
        break;
      case KeyCode::kDelete:
        if (position_ < line_.size()) line_.erase(position_, 1);
        break;
      case KeyCode::kLeft:
        insert_ = false;
        if (position_ > 0) --position_;
        break;
      case KeyCode::kRight:
        insert_ = false;
        if (position_ < line_.size())
          ++position_;
        else
          Type(' ');
        break;
      case KeyCode::kHome:
        insert_ = false;
        position_ = 0;
        break;
      case KeyCode::kEnd:
        insert_ = false;
        position_ = line_.size();
        break;
      case KeyCode::kEscape:
        insert_ = false;
        line_.clear();
        position_ = 0;
        break;
      case KeyCode::kInsert:
        insert_ = !insert_;
        break;
      case KeyCode::kBreak:
      case KeyCode::kUnused:
        break;
    }
    return true;
  }
  const std::string& line() const { return line_; }
  size_t position() const { return position_; }
  bool insert() const { return insert_; }
  size_t longest() const { return longest_; }

 private:
  void Type(char c) {
    const bool grows = insert_ || position_ == line_.size();
    if (grows && line_.size() >= 255) return;
    if (insert_)
      line_.insert(position_, 1, c);
    else if (position_ < line_.size())
      line_[position_] = c;
    else
      line_.push_back(c);
    ++position_;
    longest_ = std::max(longest_, line_.size());
  }

  std::string line_;
  size_t position_ = 0;
  bool insert_ = false;
  size_t longest_ = 0;  // the most cells the line has used
};

// The keyboard of the script that also checks the screen each time a key is asked for. While the
// first answer line is typed and has not reached row 25 or scrolled, its cells follow the model
// of the line: the line from where the prompt left the cursor, blanks where it has shrunk, the
// cursor on the edit position and shaped for insert mode.
class CheckingDevice : public ScriptedDevice {
 public:
  const Console* console = nullptr;
  const std::vector<Key>* keys = nullptr;

  Key ReadKey(const tagsmith::ScreenImage& image) override {
    Check(image);
    if (!lineDone_) CheckLine(image);
    const Key key = ScriptedDevice::ReadKey(image);
    if (!lineDone_ && !model_.Apply(key)) lineDone_ = true;
    if (key.code == KeyCode::kBreak) lineDone_ = true;
    return key;
  }
  void Flush(const tagsmith::ScreenImage& image) override {
    Check(image);
    ScriptedDevice::Flush(image);
  }

 private:
  void Check(const tagsmith::ScreenImage& image) const {
    if (image.cursorRow < 1 || image.cursorRow > 25 || image.cursorColumn < 1 ||
        image.cursorColumn > 80)
      Fail("the shown cursor lies off the screen", *keys);
    if (console != nullptr && (console->cursorRow() < 1 || console->cursorRow() > 25 ||
                               console->cursorColumn() < 1 || console->cursorColumn() > 81))
      Fail("the cursor leaves rows 1-25 and columns 1-81", *keys);
  }

  // The cell index, row by row from 0, of a cursor at row and column 1-81; column 81 counts as
  // the first column of the next row, where the next character goes.
  static int CellOf(int row, int column) { return (row - 1) * 80 + column - 1; }

  void CheckLine(const tagsmith::ScreenImage& image) {
    if (start_ < 0) {
      startRow_ = console->cursorRow();
      startColumn_ = console->cursorColumn();
      start_ = CellOf(startRow_, startColumn_);
    }
    // Row 25 does not scroll and the first line end from row 24 does; neither is modelled.
    if (startRow_ == 25 || start_ + static_cast<int>(model_.longest()) > 24 * 80) {
      lineDone_ = true;
      return;
    }
    const std::string& line = model_.line();
    for (size_t i = 0; i < model_.longest(); ++i) {
      const int cell = start_ + static_cast<int>(i);
      const uint8_t expected = i < line.size() ? static_cast<uint8_t>(line[i]) : ' ';
      if (image.cells[cell / 80][cell % 80] != expected)
        Fail("the answer's cells differ from the line", *keys);
    }
    int row = startRow_;
    int column = startColumn_;
    if (!line.empty()) {
      const size_t index = std::min(model_.position(), line.size() - 1);
      const int cell = start_ + static_cast<int>(index);
      row = cell / 80 + 1;
      column = cell % 80 + 1 + (model_.position() == line.size() ? 1 : 0);
    }
    if (console->cursorRow() != row || console->cursorColumn() != column)
      Fail("the cursor is not on the edit position", *keys);
    if (!image.cursorVisible || image.insertMode != model_.insert())
      Fail("the cursor is hidden or wrongly shaped while the answer is typed", *keys);
  }

  LineModel model_;
  bool lineDone_ = false;
  int start_ = -1;
  int startRow_ = 0;
  int startColumn_ = 0;
};

constexpr KeyCode kCodes[] = {KeyCode::kEnter, KeyCode::kBackspace, KeyCode::kDelete,
                              KeyCode::kLeft,  KeyCode::kRight,     KeyCode::kHome,
                              KeyCode::kEnd,   KeyCode::kInsert,    KeyCode::kEscape,
                              KeyCode::kBreak, KeyCode::kUnused};

// A byte below 0xf0 is the character of its code (so also codes below 32, which the editor
// refuses); 0xf0 and up pick the other keys, and 0xff followed by a byte types that character.
std::vector<Key> DecodeKeys(const uint8_t* data, size_t size) {
  std::vector<Key> keys;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0xff && i + 1 < size) {
      keys.push_back(Key::Char(data[++i]));
    } else if (b >= 0xf0 && b - 0xf0u < std::size(kCodes)) {
      keys.push_back({kCodes[b - 0xf0], 0});
    } else {
      keys.push_back(Key::Char(b));
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Where the question starts: row 1-25, column 1-81 (81 after a character in column 80).
  const int row = data[0] % 25 + 1;
  const int column = data[1] % 81 + 1;
  const bool asNumber = data[2] & 1;
  const bool questionMark = data[2] & 2;
  const size_t promptLength = (data[2] >> 2) % 48 * 2;  // 0 to 94: short and wrapping prompts
  const std::vector<Key> keys = DecodeKeys(data + 3, size - 3);

  CheckingDevice device;
  // The keys are all waiting when the question is asked, as a paste leaves them.
  for (const Key& key : keys) device.PressAhead(key);
  device.keys = &keys;
  Console console(device);
  device.console = &console;
  console.MoveCursor(row, column > 80 ? 80 : column);
  if (column > 80) console.ShowText("x");
  const std::string prompt(promptLength, 'P');

  // The answer the model expects: the first line that reads, or Break before it.
  LineModel model;
  size_t used = 0;
  bool breaks = false;
  bool answered = false;
  std::string expectedText;
  float expectedNumber = 0;
  for (; used < keys.size() && !answered && !breaks; ++used) {
    if (keys[used].code == KeyCode::kBreak) {
      breaks = true;
    } else if (!model.Apply(keys[used])) {
      const ReadOutcome outcome = asNumber
                                      ? tagsmith::ReadNumberAnswer(model.line(), &expectedNumber)
                                      : tagsmith::ReadTextAnswer(model.line(), &expectedText);
      answered = outcome == ReadOutcome::kAccepted;
      model = LineModel();
    }
  }

  try {
    if (asNumber) {
      const float value = console.AskNumber(prompt, questionMark);
      if (!answered) Fail("a number was accepted where the model reads none", keys);
      if (!std::isfinite(value)) Fail("an accepted number is not finite", keys);
      if (value != expectedNumber) Fail("the number differs from the model's line", keys);
    } else {
      const std::string text = console.AskText(prompt, questionMark);
      if (!answered) Fail("a text was accepted where the model reads none", keys);
      if (text.size() > 255) Fail("an accepted answer is longer than 255 characters", keys);
      if (text != expectedText) Fail("the text differs from the model's line", keys);
    }
    if (device.keysLeft() != keys.size() - used)
      Fail("the question read more keys than its answer", keys);
  } catch (const ProgramEnd& end) {
    if (!breaks) Fail("the program ended without Break", keys);
    if (end.status != 0 || !end.message.empty()) Fail("Break ends with status 0 and no line", keys);
    if (device.keysLeft() != 0) Fail("Break leaves keys waiting", keys);
    const tagsmith::ScreenImage& shown = device.shown();
    if (shown.cursorVisible) Fail("the cursor is still shown after Break", keys);
  } catch (const ScriptExhausted&) {
    if (answered || breaks) Fail("the question asked for more keys than its answer", keys);
  }
  if (console.cursorRow() < 1 || console.cursorRow() > 25 || console.cursorColumn() < 1 ||
      console.cursorColumn() > 81)
    Fail("the cursor leaves rows 1-25 and columns 1-81", keys);
  return 0;
}
