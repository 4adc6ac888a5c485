#pragma once

#include <string_view>

#include "base/ascii_case.h"

namespace tagsmith {

// A yes/no answer is yes only when it upper-cases to exactly "Y".
inline bool IsYes(std::string_view answer) {
  return UpperCased(answer) == "Y";
}

}  // namespace tagsmith
