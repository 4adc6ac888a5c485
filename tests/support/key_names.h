#pragma once

#include <ostream>
#include <string>

#include "platform/console_device.h"

namespace tagsmith {

namespace testing {

// Every key that is not a character, with the word a failure shows for it and the letter a key
// script writes it with ("<L>" is Left).
struct KeyNameRow {
  KeyCode code;
  const char* name;
  char letter;
};
inline constexpr KeyNameRow kKeyNames[] = {
    {KeyCode::kEnter, "Enter", 'N'},   {KeyCode::kBackspace, "Backspace", 'B'},
    {KeyCode::kDelete, "Del", 'D'},    {KeyCode::kLeft, "Left", 'L'},
    {KeyCode::kRight, "Right", 'R'},   {KeyCode::kHome, "Home", 'H'},
    {KeyCode::kEnd, "End", 'E'},       {KeyCode::kInsert, "Ins", 'I'},
    {KeyCode::kEscape, "Esc", 'X'},    {KeyCode::kBreak, "Break", 'C'},
    {KeyCode::kUnused, "unused", 'U'},
};

// The key as a word: "Home", "'a'" for a printable character, "#130" for any other code.
inline std::string KeyName(const Key& key) {
  if (key.code == KeyCode::kCharacter) {
    if (key.character >= 32 && key.character < 127)
      return std::string("'") + static_cast<char>(key.character) + "'";
    return "#" + std::to_string(key.character);
  }
  for (const KeyNameRow& row : kKeyNames)
    if (row.code == key.code) return row.name;
  return "key " + std::to_string(static_cast<int>(key.code));
}

// The key a script letter stands for; a letter without a key is a key without a use.
inline Key KeyOfLetter(char letter) {
  for (const KeyNameRow& row : kKeyNames)
    if (row.letter == letter) return {row.code, 0};
  return {KeyCode::kUnused, 0};
}

}  // namespace testing

// GoogleTest prints keys and key codes by name.
inline void PrintTo(const Key& key, std::ostream* out) {
  *out << testing::KeyName(key);
}
inline void PrintTo(KeyCode code, std::ostream* out) {
  *out << testing::KeyName({code, 0});
}

}  // namespace tagsmith
