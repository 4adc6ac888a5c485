#pragma once

#include <string>
#include <string_view>

namespace tagsmith {

// The case rules of the program's names and answers: only the letters a-z and A-Z have a case;
// every other byte, 128-255 included, is its own upper and lower case, as on the original system.

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IsAsciiLetter(char c) {
  return UpperAscii(c) >= 'A' && UpperAscii(c) <= 'Z';
}

// `text` with a-z upper-cased.
inline std::string UpperCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

// `text` with A-Z lower-cased.
inline std::string LowerCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

// Whether `a` and `b` are equal when a-z and A-Z are taken as the same.
constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Whether an answer on the screen is a yes: only when it upper-cases to exactly "Y".
inline bool IsJustY(std::string_view answer) {
  return UpperCased(answer) == "Y";
}

}  // namespace tagsmith
