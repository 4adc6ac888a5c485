#include "console/console.h"

#include <algorithm>

#include "console/answer_editor.h"
#include "console/answer_reading.h"
#include "console/number_text.h"

namespace tagsmith {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr int kScrollRows = 24;  // rows 1 to 24 scroll; row 25 stays

}  // namespace

Console::Console(ConsoleDevice& device) : device_(device) {
  for (auto& row : image_.cells) row.fill(kBlank);
  SyncCursor();
}

void Console::ClearScreen() {
  for (auto& row : image_.cells) row.fill(kBlank);
  row_ = 1;
  column_ = 1;
  SyncCursor();
}

void Console::MoveCursor(int row, int column) {
  row_ = std::clamp(row, 1, kScreenRows);
  column_ = std::clamp(column, 1, kScreenColumns);
  SyncCursor();
}

void Console::ShowText(std::string_view text) {
  Fit(text.size());
  Write(text);
}

void Console::ShowLine(std::string_view text) {
  ShowText(text);
  LineEnd();
}

void Console::ShowNumber(float value) {
  std::string text = NumberText(value);
  text += ' ';
  ShowText(text);
}

void Console::ShowNumberLine(float value) {
  ShowNumber(value);
  LineEnd();
}

std::string Console::AskText(std::string_view prompt, bool questionMark) {
  for (;;) {
    Write(prompt);
    if (questionMark) Write("? ");
    std::string text;
    const ReadOutcome outcome = ReadTextAnswer(ReadAnswerLine(), &text);
    if (outcome == ReadOutcome::kAccepted) return text;
    RefuseAnswer(outcome);
  }
}

float Console::AskNumber(std::string_view prompt, bool questionMark) {
  for (;;) {
    Write(prompt);
    if (questionMark) Write("? ");
    float value = 0;
    const ReadOutcome outcome = ReadNumberAnswer(ReadAnswerLine(), &value);
    if (outcome == ReadOutcome::kAccepted) return value;
    RefuseAnswer(outcome);
  }
}

void Console::Progress() {
  SyncCursor();
  device_.Progress(image_);
}

void Console::Flush() {
  SyncCursor();
  device_.Flush(image_);
}

std::string Console::RowText(int row) const {
  const auto& cells = image_.cells[row - 1];
  return std::string(cells.begin(), cells.end());
}

void Console::PutChar(uint8_t c) {
  if (column_ > kScreenColumns) LineEnd();
  image_.cells[row_ - 1][column_ - 1] = c;
  ++column_;
  SyncCursor();
}

void Console::LineEnd() {
  column_ = 1;
  if (row_ < kScrollRows) {
    ++row_;
  } else {
    // From row 24 the cursor stays on row 24, from row 25 it goes up to it.
    Scroll();
    row_ = kScrollRows;
  }
  SyncCursor();
}

void Console::Scroll() {
  std::move(image_.cells.begin() + 1, image_.cells.begin() + kScrollRows, image_.cells.begin());
  image_.cells[kScrollRows - 1].fill(kBlank);
  ++scrolls_;
}

void Console::Fit(size_t length) {
  const size_t room = static_cast<size_t>(kScreenColumns + 1 - column_);
  if (length > room && column_ != 1) LineEnd();
}

void Console::Write(std::string_view text) {
  for (char c : text) PutChar(static_cast<uint8_t>(c));
}

void Console::SyncCursor() {
  image_.cursorRow = row_;
  // The column-81 state shows the cursor on the last column.
  image_.cursorColumn = std::min(column_, kScreenColumns);
}

std::string Console::ReadAnswerLine() {
  AnswerEditor editor(*this);
  return editor.Run();
}

void Console::RefuseAnswer(ReadOutcome outcome) {
  // The answer's own line end has already been made, so the row below the answer is skipped.
  if (outcome == ReadOutcome::kOverflow || outcome == ReadOutcome::kTypeMismatch) {
    LineEnd();
    Write(outcome == ReadOutcome::kOverflow ? "Overflow" : "Type mismatch");
  }
  LineEnd();
  Write("Redo from start");
  LineEnd();
}

}  // namespace tagsmith
