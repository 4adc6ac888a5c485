#pragma once

#include <string>

#include "userbase/user_record.h"

namespace tagsmith {

// The change request of a pass, filled by the dialogue and applied by the run.
struct FlagRequest {
  std::string flagSet;   // "A" to "D" once accepted
  float flagNumber = 0;  // 1 to 8 once accepted
  Operation operation = Operation::kNone;
  float condition =
      0;  // 0 none, 1 security level, 2 date of birth, 3 user group; others: none qualify
  float minSecurity = 0;      // condition 1: 0 to 653555
  std::string birthDateText;  // condition 2: 8 characters
  std::string groupLetter;    // condition 3: one letter A to Z

  // The byte and bit of the flag the request changes (MakeFlagBit of its set and number); no bit
  // until both are accepted.
  RecordBit flagBit() const {
    for (int number = 1; flagSet.size() == 1 && number <= 8; ++number)
      if (flagNumber == static_cast<float>(number)) return MakeFlagBit(flagSet[0], number);
    return MakeFlagBit(0, 0);
  }
};

// A request for flag `number` of set `set` with `operation` and no condition, as the dialogue
// fills one.
inline FlagRequest MakeFlagRequest(char set, int number, Operation operation, float condition = 0) {
  FlagRequest request;
  request.flagSet.assign(1, set);
  request.flagNumber = static_cast<float>(number);
  request.operation = operation;
  request.condition = condition;
  return request;
}

// The counts of the latest run, kept between passes.
struct RunCounters {
  float processed = 0;
  float changed = 0;
};

}  // namespace tagsmith
