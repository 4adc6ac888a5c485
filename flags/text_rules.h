#pragma once

#include <string>
#include <string_view>

namespace tagsmith {

// Upper-cases the letters a to z and leaves every other character as it is.
inline std::string UpperCased(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// A yes/no answer is yes only when it upper-cases to exactly "Y".
inline bool IsYes(std::string_view answer) {
  return UpperCased(answer) == "Y";
}

}  // namespace tagsmith
