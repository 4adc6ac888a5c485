#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flags/flag_request.h"
#include "userbase/user_record.h"

namespace tagsmith::testing {

// The run done the plain way, one record at a time on whole files in memory, through the
// records' texts rather than the run's own tests: the bytes that a whole run must leave in
// USERS.BBS. Users beyond the end of USERSEXT.BBS have extension records of zero bytes; a
// remainder shorter than a record is left as it is. Sets `qualifying`, when given, to the indexes
// of the records written, in file order.
inline std::vector<uint8_t> ReferenceRun(const FlagRequest& request, std::vector<uint8_t> users,
                                         const std::vector<uint8_t>& usersExt,
                                         std::vector<size_t>* qualifying = nullptr) {
  if (qualifying != nullptr) qualifying->clear();
  const RecordBit flag = request.flagBit();
  for (size_t i = 0; i + kUserRecordSize <= users.size(); i += kUserRecordSize) {
    const size_t index = i / kUserRecordSize;
    UserRecord user;
    std::copy_n(users.begin() + static_cast<ptrdiff_t>(i), kUserRecordSize, user.bytes.begin());
    UserExtRecord ext;
    for (size_t k = 0; k < kUserExtRecordSize; ++k) {
      const size_t at = index * kUserExtRecordSize + k;
      if (at < usersExt.size()) ext.bytes[k] = usersExt[at];
    }
    bool qualifies = false;
    if (request.condition == 0) qualifies = true;
    if (request.condition == 1)
      qualifies = static_cast<float>(user.securityLevel()) >= request.minSecurity;
    if (request.condition == 2) qualifies = MakeDateText(ext) <= request.birthDateText;
    if (request.condition == 3)
      qualifies = MakeGroupLetters(ext).find(request.groupLetter) != std::string::npos;
    if (!qualifies) continue;
    uint8_t flags = user.flagByte(flag.offset);
    if (request.operation == Operation::kAdd) flags |= flag.mask;
    if (request.operation == Operation::kRemove) flags &= ~flag.mask;
    if (request.operation == Operation::kInvert) flags ^= flag.mask;
    users[i + static_cast<size_t>(flag.offset)] = flags;
    if (qualifying != nullptr) qualifying->push_back(index);
  }
  return users;
}

}  // namespace tagsmith::testing
