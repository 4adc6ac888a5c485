#include "platform/screen_painter.h"

#include <algorithm>

#include "platform/cp437.h"

namespace tagsmith {
namespace {

// Unchanged cells between two changed ones are sent again when that is shorter than placing the
// cursor anew (ESC [ rr ; cc H is up to 8 bytes).
constexpr int kLongestRewrittenGap = 4;

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// Light grey on black, the screen's normal colours, then the whole terminal blanked in them.
constexpr std::string_view kClearAll = "\x1b[0;37;40m\x1b[H\x1b[2J";

}  // namespace

void AppendCursorPosition(int row, int column, std::string& out) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

std::string_view ScreenPainter::Glyph(uint8_t code) const {
  if (options_.utf8) return Cp437Glyph(code);
  static constexpr char kAscii[] =
      " !\"#$%&'()*+,-./"
      "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  if (code == 0) return " ";
  if (code >= 32 && code <= 126) return std::string_view(&kAscii[code - 32], 1);
  return "?";
}

std::string_view ScreenPainter::DefaultCursorShape() const {
  return options_.linuxConsole ? "\x1b[?0c" : "\x1b[0 q";
}

void ScreenPainter::Paint(const ScreenImage& image, std::string& out) {
  bool repaint = !valid_;
  if (repaint) {
    out += kClearAll;
    visibility_ = Visibility::kUnknown;
    shape_ = Shape::kUnknown;
  }
  size_t cellsStart = out.size();
  for (int row = 0; row < kScreenRows; ++row) {
    if (repaint || image.cells[row] != shown_.cells[row]) PaintRow(image, row, out);
  }
  bool written = out.size() > cellsStart;
  if (written && visibility_ != Visibility::kHidden) {
    // The cursor stays out of sight while cells are written.
    out.insert(cellsStart, kHideCursor);
    visibility_ = Visibility::kHidden;
  }
  PaintCursor(image, repaint || written, out);
  shown_ = image;
  valid_ = true;
}

void ScreenPainter::PaintRow(const ScreenImage& image, int row, std::string& out) {
  const auto& now = image.cells[row];
  const auto& before = shown_.cells[row];
  bool all = !valid_;
  int column = 0;
  while (column < kScreenColumns) {
    if (!all && now[column] == before[column]) {
      ++column;
      continue;
    }
    // A run from `column` to the last changed cell before a longer gap of unchanged ones.
    int end = column + 1;
    for (int next = end; next < kScreenColumns && next - end <= kLongestRewrittenGap; ++next) {
      if (all || now[next] != before[next]) end = next + 1;
    }
    AppendCursorPosition(row + 1, column + 1, out);
    for (int c = column; c < end; ++c) out += Glyph(now[c]);
    column = end;
  }
}

void ScreenPainter::PaintCursor(const ScreenImage& image, bool moved, std::string& out) {
  if (!image.cursorVisible) {
    if (visibility_ != Visibility::kHidden) out += kHideCursor;
    visibility_ = Visibility::kHidden;
    return;
  }
  int row = std::clamp(image.cursorRow, 1, kScreenRows);
  int column = std::clamp(image.cursorColumn, 1, kScreenColumns);  // column 81 shows in 80
  bool shown = visibility_ == Visibility::kShown;
  if (moved || !shown || row != cursorRow_ || column != cursorColumn_) {
    AppendCursorPosition(row, column, out);
  }
  Shape shape = image.insertMode ? Shape::kBlock : Shape::kUnderline;
  if (shape != shape_) {
    if (options_.linuxConsole) {
      out += shape == Shape::kBlock ? "\x1b[?4c" : "\x1b[?2c";  // lower half, underline
    } else {
      out += shape == Shape::kBlock ? "\x1b[1 q" : "\x1b[3 q";  // blinking block, underline
    }
  }
  if (!shown) out += kShowCursor;
  visibility_ = Visibility::kShown;
  shape_ = shape;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenPainter::PaintNotice(int columns, int rows, std::string& out) {
  out += kClearAll;
  out += kHideCursor;
  // Short, so that it fits whole on all but very narrow terminals.
  std::string notice = "Please make the terminal at least 80x25 (it is " + std::to_string(columns) +
                       "x" + std::to_string(rows) + ").";
  if (columns > 0) out += notice.substr(0, static_cast<size_t>(columns));
  visibility_ = Visibility::kHidden;
  valid_ = false;
}

}  // namespace tagsmith
