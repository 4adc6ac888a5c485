#include "console/screen.h"

#include <algorithm>

namespace tagsmith {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr int kScrollRows = 24;  // rows 1 to 24 scroll; row 25 stays

}  // namespace

Screen::Screen() {
  Clear();
}

void Screen::Clear() {
  for (auto& row : image_.cells) row.fill(kBlank);
  row_ = 1;
  column_ = 1;
  SyncCursor();
}

void Screen::MoveCursor(int row, int column) {
  PlaceCursor(row, std::clamp(column, 1, kScreenColumns));
}

void Screen::PlaceCursor(int row, int column) {
  row_ = std::clamp(row, 1, kScreenRows);
  column_ = std::clamp(column, 1, kScreenColumns + 1);
  SyncCursor();
}

void Screen::PutChar(uint8_t c) {
  if (column_ > kScreenColumns) LineEnd();
  image_.cells[row_ - 1][column_ - 1] = c;
  ++column_;
  SyncCursor();
}

void Screen::Write(std::string_view text) {
  for (char c : text) PutChar(static_cast<uint8_t>(c));
}

void Screen::LineEnd() {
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

void Screen::Fit(size_t length) {
  const size_t room = static_cast<size_t>(kScreenColumns + 1 - column_);
  if (length > room && column_ != 1) LineEnd();
}

void Screen::SetCursorShape(bool visible, bool insertMode) {
  image_.cursorVisible = visible;
  image_.insertMode = insertMode;
}

std::string Screen::RowText(int row) const {
  const auto& cells = image_.cells[row - 1];
  return std::string(cells.begin(), cells.end());
}

void Screen::Scroll() {
  std::move(image_.cells.begin() + 1, image_.cells.begin() + kScrollRows, image_.cells.begin());
  image_.cells[kScrollRows - 1].fill(kBlank);
  ++scrolls_;
}

void Screen::SyncCursor() {
  image_.cursorRow = row_;
  // The column-81 state shows the cursor on the last column.
  image_.cursorColumn = std::min(column_, kScreenColumns);
}

}  // namespace tagsmith
