#pragma once

#include <array>
#include <cstdint>

namespace tagsmith {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// What the screen model shows: 25 rows of 80 character codes and the cursor.
struct ScreenImage {
  std::array<std::array<uint8_t, kScreenColumns>, kScreenRows> cells{};
  int cursorRow = 1;           // 1 to 25
  int cursorColumn = 1;        // 1 to 80; the column-81 state is shown in column 80
  bool cursorVisible = false;  // only while an answer is typed
  bool insertMode = false;     // the cursor is shaped for insert mode
};

enum class KeyCode {
  kCharacter,  // `character` holds the code, 32 to 255
  kEnter,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kInsert,
  kEscape,
  kBreak,   // Ctrl+C or Ctrl+Break
  kUnused,  // a complete key without a use: Up, Down, Page Up, function keys, ...
};

struct Key {
  KeyCode code = KeyCode::kUnused;
  uint8_t character = 0;

  static Key Char(uint8_t c) { return {KeyCode::kCharacter, c}; }
  friend bool operator==(const Key&, const Key&) = default;
};

// The keyboard and the display the console runs on: the terminal, or a scripted key source in
// tests. The device only shows the model; it never decides what is on the screen.
//
// A device may end the program from any of these calls by throwing ProgramEnd (a hangup or a
// termination signal from outside); it does so only between two steps of the program, never in
// the middle of a file write.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Brings the display up to date with `image`, then waits for and returns the next key.
  // Keys typed before the call are never lost.
  virtual Key ReadKey(const ScreenImage& image) = 0;

  // Called during long work after the model changed. Shows `image` when the last showing is older
  // than about 1/25 s; cheap otherwise.
  virtual void Progress(const ScreenImage& image) = 0;

  // Brings the display up to date with `image` at once.
  virtual void Flush(const ScreenImage& image) = 0;

  // Sounds the bell.
  virtual void Bell() = 0;

  // Throws away the keys waiting to be read.
  virtual void DiscardTypeahead() = 0;
};

}  // namespace tagsmith
