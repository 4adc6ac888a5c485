#pragma once

#include <string>

namespace tagsmith {

// The change request of a pass, filled by the dialogue and applied by the run.
struct FlagRequest {
  std::string flagSet;   // "A" to "D" once accepted
  int flagOffset = 0;    // the set's byte in the user record: 94 to 97
  float flagNumber = 0;  // 1 to 8 once accepted
  int flagMask = 0;      // 1, 2, 4, ..., 128
  int operation = 0;     // 1 add, 2 remove, 3 invert
  float condition =
      0;  // 0 none, 1 security level, 2 date of birth, 3 user group; others: none qualify
  float minSecurity = 0;      // condition 1: 0 to 653555
  std::string birthDateText;  // condition 2: 8 characters
  std::string groupLetter;    // condition 3: one letter A to Z
};

// The counts of the latest run, kept between passes.
struct RunCounters {
  float processed = 0;
  float changed = 0;
};

}  // namespace tagsmith
