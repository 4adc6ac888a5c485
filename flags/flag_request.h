#pragma once

#include <optional>
#include <string>
#include <vector>

#include "userbase/user_record.h"

namespace tagsmith {

// One more flag change of a command-line pass: flag `number` of set `set` with `operation`.
struct FlagChoice {
  char set = 0;    // 'A' to 'D'
  int number = 0;  // 1 to 8
  Operation operation = Operation::kNone;

  RecordBit bit() const { return MakeFlagBit(set, number); }
  bool operator==(const FlagChoice&) const = default;
};

// The conditions a command-line pass adds to the request's own: a record qualifies only when it
// meets every one given (and the request's own condition).
struct MoreConditions {
  std::optional<unsigned> minLevel;  // --level: a security level of at least this
  std::optional<unsigned> maxLevel;  // --max-level: of at most this
  std::string bornBy;                // --born-by: a date text on or before this; "" for none
  std::string bornAfter;             // --born-after: a date text after this; "" for none
  std::string groups;  // --group: in any of these groups (A-Z), or in the request's own
  uint32_t has = 0;    // --has: every one of these bits of the four flag bytes set
  uint32_t lacks = 0;  // --lacks: none of these set

  bool operator==(const MoreConditions&) const = default;
};

// The change request of a pass, filled by the dialogue (one flag, one condition) or by the
// command line (which may add more of each), and applied by the run.
struct FlagRequest {
  std::string flagSet;   // "A" to "D" once accepted
  float flagNumber = 0;  // 1 to 8 once accepted
  Operation operation = Operation::kNone;
  float condition =
      0;  // 0 none, 1 security level, 2 date of birth, 3 user group; others: none qualify
  float minSecurity = 0;      // condition 1: 0 to 653555
  std::string birthDateText;  // condition 2: 8 characters
  std::string groupLetter;    // condition 3: one letter A to Z

  // The command line's further flag changes, each of another flag, and further conditions.
  std::vector<FlagChoice> moreFlags;
  MoreConditions more;

  // The byte and bit of the flag the request changes (MakeFlagBit of its set and number); no bit
  // until both are accepted.
  RecordBit flagBit() const {
    for (int number = 1; flagSet.size() == 1 && number <= 8; ++number)
      if (flagNumber == static_cast<float>(number)) return MakeFlagBit(flagSet[0], number);
    return MakeFlagBit(0, 0);
  }

  // What a qualifying record's four flag bytes get: the request's flag with its operation and
  // every further flag with its own.
  FlagEdit edit() const {
    FlagEdit edit = MakeFlagEdit(operation, flagBit());
    for (const FlagChoice& choice : moreFlags) {
      const FlagEdit one = MakeFlagEdit(choice.operation, choice.bit());
      edit.set |= one.set;
      edit.clear |= one.clear;
      edit.flip |= one.flip;
    }
    return edit;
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
