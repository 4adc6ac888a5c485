#pragma once

#include <string>

#include "platform/console_device.h"

namespace tagsmith {

// What the painter may assume of the terminal it paints on.
struct PainterOptions {
  bool utf8 = true;           // glyphs go out as UTF-8; otherwise codes outside 32-126 are "?"
  bool linuxConsole = false;  // TERM=linux: the cursor is shaped by the console's own sequence
};

// Turns screen images into the VT100/xterm bytes that show them in the terminal's top-left 80x25
// cells. It remembers what it painted last and sends only the cells that changed, each run of
// them placed by explicit cursor positioning (autowrap is off and never relied on). Every cell
// goes out as the glyph of its code, so no byte of shown text reaches the terminal as a control
// character. Pure: it writes into a buffer and never touches the terminal itself.
class ScreenPainter {
 public:
  explicit ScreenPainter(PainterOptions options = {}) : options_(options) {}

  // Appends to `out` the bytes that bring the terminal from the last painted image to `image`,
  // the cursor included: hidden unless image.cursorVisible, else placed and shaped as an
  // underline, or as a block in insert mode. Appends nothing when nothing changed.
  void Paint(const ScreenImage& image, std::string& out);

  // Forgets what the terminal shows (at start, after a resize or a notice): the next Paint
  // clears the terminal and paints every cell and the cursor.
  void Invalidate() { valid_ = false; }

  // Appends the bytes that clear a terminal of `columns` columns and show on its first row a
  // notice asking for at least 80x25, cut to fit, with the cursor hidden. Invalidates.
  void PaintNotice(int columns, int rows, std::string& out);

  // The bytes of the glyph shown for `code`.
  std::string_view Glyph(uint8_t code) const;

  // The cursor-shape sequence that gives the terminal its default cursor back.
  std::string_view DefaultCursorShape() const;

 private:
  enum class Visibility { kUnknown, kHidden, kShown };
  enum class Shape { kUnknown, kUnderline, kBlock };

  void PaintRow(const ScreenImage& image, int row, std::string& out);
  void PaintCursor(const ScreenImage& image, bool moved, std::string& out);

  PainterOptions options_;
  bool valid_ = false;
  ScreenImage shown_;
  Visibility visibility_ = Visibility::kUnknown;
  Shape shape_ = Shape::kUnknown;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
};

// Appends the sequence that moves the terminal's cursor to `row`, `column` (from 1).
void AppendCursorPosition(int row, int column, std::string& out);

}  // namespace tagsmith
