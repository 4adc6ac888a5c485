#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "userbase/user_record.h"

namespace tagsmith::testing {

// How a USERS.BBS cut short by a fault compares with its bytes before the run and after a whole
// run: every record must be wholly one or the other, and the new ones a prefix. A record whose
// old and new bytes are the same (one that does not qualify, or a flag added that was there)
// counts as either.
struct RecordCheck {
  size_t newRecords = 0;  // length of the prefix of whole records holding their new bytes
  std::string problem;    // empty when the file is sound
};

inline RecordCheck CheckWholeRecords(std::string_view before, std::string_view after,
                                     std::string_view now) {
  RecordCheck check;
  if (now.size() != before.size() || after.size() != before.size()) {
    check.problem = "size " + std::to_string(now.size()) + ", was " + std::to_string(before.size());
    return check;
  }
  bool inPrefix = true;
  for (size_t at = 0; at < now.size(); at += kUserRecordSize) {
    const size_t length = std::min(kUserRecordSize, now.size() - at);
    const std::string_view record = now.substr(at, length);
    const bool isOld = record == before.substr(at, length);
    const bool isNew = record == after.substr(at, length);
    const std::string where = "record " + std::to_string(at / kUserRecordSize);
    if (!isOld && !isNew) {
      check.problem = where + " is neither old nor new: half written";
      return check;
    }
    if (isNew && !isOld && !inPrefix) {
      check.problem = where + " is new after an old record";
      return check;
    }
    if (!isNew) inPrefix = false;
    // A remainder shorter than a record is no record.
    if (inPrefix && length == kUserRecordSize) ++check.newRecords;
  }
  return check;
}

inline std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline RecordCheck CheckWholeRecords(const std::vector<uint8_t>& before,
                                     const std::vector<uint8_t>& after,
                                     const std::vector<uint8_t>& now) {
  return CheckWholeRecords(AsText(before), AsText(after), AsText(now));
}

}  // namespace tagsmith::testing
