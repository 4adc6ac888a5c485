#pragma once

#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace tagsmith::testing {

// A screen of blanks showing `text` from column 1 of `row`, the cursor at row 1, column 1.
inline ScreenImage ImageShowing(std::string_view text = {}, int row = 1) {
  ScreenImage image;
  for (auto& cells : image.cells) cells.fill(' ');
  for (size_t i = 0; i < text.size() && i < static_cast<size_t>(kScreenColumns); ++i)
    image.cells[row - 1][i] = static_cast<uint8_t>(text[i]);
  return image;
}

// A row's text padded with blanks to the 80 columns that Console::RowText gives.
inline std::string Row(std::string text) {
  text.resize(kScreenColumns, ' ');
  return text;
}

// `text` without the blanks at its end.
inline std::string Trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Row 1-25 of `image` without the blanks at its end.
inline std::string TrimmedRow(const ScreenImage& image, int row) {
  const auto& cells = image.cells[row - 1];
  return Trimmed(std::string(cells.begin(), cells.end()));
}

// The 25 rows of `image` between bars, numbered, and the cursor: for failure messages.
inline std::string ScreenDump(const ScreenImage& image) {
  std::string dump = "\n";
  for (int row = 1; row <= kScreenRows; ++row) {
    const auto& cells = image.cells[row - 1];
    dump += (row < 10 ? " " : "") + std::to_string(row) + " |";
    dump.append(cells.begin(), cells.end());
    dump += "|\n";
  }
  dump += "cursor row " + std::to_string(image.cursorRow) + " column " +
          std::to_string(image.cursorColumn) + (image.cursorVisible ? " visible" : " hidden") +
          (image.insertMode ? " insert\n" : "\n");
  return dump;
}

}  // namespace tagsmith::testing
