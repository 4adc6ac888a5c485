#include "console/answer_editor.h"

#include "base/error_trap.h"

namespace tagsmith {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr int kBottomRow = kScreenRows;

}  // namespace

AnswerEditor::AnswerEditor(Screen& screen, ConsoleDevice& device)
    : screen_(screen), device_(device), start_(Here()) {}

std::string AnswerEditor::Run() {
  for (;;) {
    screen_.SetCursorShape(/*visible=*/true, insert_);
    const Key key = device_.ReadKey(screen_.image());
    if (!HandleKey(key)) break;
    ShowCursor();
  }
  screen_.SetCursorShape(/*visible=*/false, /*insertMode=*/false);
  MoveTo(CursorFor(position_));
  screen_.LineEnd();
  return line_;
}

bool AnswerEditor::HandleKey(const Key& key) {
  const size_t oldLength = line_.size();
  switch (key.code) {
    case KeyCode::kCharacter:
      if (key.character < 32) {
        device_.Bell();
        break;
      }
      Type(key.character);
      break;
    case KeyCode::kEnter:
      insert_ = false;
      return false;
    case KeyCode::kBackspace:
      if (position_ > 0) {
        --position_;
        line_.erase(position_, 1);
        Show(position_, oldLength);
      } else if (!line_.empty()) {
        // At the start of the line the character under the edit position goes.
        line_.erase(0, 1);
        Show(0, oldLength);
      }
      break;
    case KeyCode::kDelete:
      if (position_ < line_.size()) {
        line_.erase(position_, 1);
        Show(position_, oldLength);
      }
      break;
    case KeyCode::kLeft:
      insert_ = false;
      if (position_ > 0) --position_;
      break;
    case KeyCode::kRight:
      insert_ = false;
      if (position_ < line_.size()) {
        ++position_;
      } else {
        Type(kBlank);
      }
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
      Show(0, oldLength);
      break;
    case KeyCode::kInsert:
      insert_ = !insert_;
      break;
    case KeyCode::kBreak:
      Break();
      break;
    case KeyCode::kUnused:
      device_.Bell();
      break;
  }
  return true;
}

void AnswerEditor::Type(uint8_t c) {
  const size_t oldLength = line_.size();
  const bool grows = insert_ || position_ == line_.size();
  if (grows && line_.size() >= kMaxLength) {
    device_.Bell();
    return;
  }
  const char character = static_cast<char>(c);
  if (insert_) {
    line_.insert(position_, 1, character);
  } else if (position_ < line_.size()) {
    line_[position_] = character;
  } else {
    line_.push_back(character);
  }
  const size_t from = position_;
  ++position_;
  Show(from, oldLength);
}

void AnswerEditor::Show(size_t from, size_t oldLength) {
  for (size_t i = from; i < line_.size(); ++i) PutAt(i, static_cast<uint8_t>(line_[i]));
  for (size_t i = line_.size(); i < oldLength; ++i) PutAt(i, kBlank);
}

void AnswerEditor::PutAt(size_t index, uint8_t c) {
  if (index < places_.size()) {
    const Place& place = places_[index];
    const long row = place.bottom ? kBottomRow : place.row - screen_.scrolls();
    if (row >= 1) screen_.SetCell(static_cast<int>(row), place.column, c);
    return;
  }
  // A cell the line has not used yet: written like any output, which may wrap and scroll.
  MoveTo(places_.empty() ? start_ : Behind(places_.back()));
  screen_.PutChar(c);
  Place place = Here();
  --place.column;
  places_.push_back(place);
}

void AnswerEditor::MoveTo(const Place& place) {
  const long row = place.bottom ? kBottomRow : place.row - screen_.scrolls();
  // A row scrolled off the top cannot hold the cursor; the top row stands in for it.
  screen_.PlaceCursor(row < 1 ? 1 : static_cast<int>(row), place.column);
}

AnswerEditor::Place AnswerEditor::Here() const {
  const int row = screen_.cursorRow();
  const bool bottom = row == kBottomRow;
  return {bottom ? kBottomRow : row + screen_.scrolls(), screen_.cursorColumn(), bottom};
}

AnswerEditor::Place AnswerEditor::Behind(const Place& place) const {
  Place behind = place;
  ++behind.column;  // 81 is the state behind column 80
  return behind;
}

AnswerEditor::Place AnswerEditor::CursorFor(size_t index) const {
  if (index < line_.size()) return places_[index];
  if (line_.empty()) return start_;
  return Behind(places_[line_.size() - 1]);
}

void AnswerEditor::ShowCursor() {
  MoveTo(CursorFor(position_));
}

void AnswerEditor::Break() {
  position_ = line_.size();
  ShowCursor();
  device_.DiscardTypeahead();
  screen_.Write("*Break*");
  screen_.SetCursorShape(/*visible=*/false, /*insertMode=*/false);
  device_.Flush(screen_.image());
  ErrorTrap::EndProgram();
}

}  // namespace tagsmith
