#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "flags/flag_request.h"
#include "userbase/user_record.h"

namespace tagsmith {

// The per-record decisions of a run, made straight on the bytes of the two records: whether a
// record qualifies under every condition of the request, and what its four flag bytes get. The
// conditions are worked out once, when the filter is made: a record is tested with a few
// comparisons of numbers, no allocation and no call per condition.
class RecordFilter {
 public:
  explicit RecordFilter(const FlagRequest& request);

  // Whether a condition reads the extension record (date of birth and user group do).
  bool needsExtension() const { return needsExtension_; }

  // Whether the record qualifies. `ext` is read only when needsExtension().
  bool Qualifies(UserRecordView user, UserExtRecordView ext) const {
    if (all_) return true;
    if (none_) return false;
    const unsigned level = static_cast<unsigned>(user.securityLevel());
    if (level < minLevel_ || level > maxLevel_) return false;
    const uint32_t flags = FlagBytes(user.bytes());
    if ((flags & has_) != has_ || (flags & lacks_) != 0) return false;
    return !needsExtension_ || QualifiesByExtension(ext);
  }
  // The same on the bytes of the two records: `user` holds 128 bytes, `ext` 192; both are only
  // read.
  bool Qualifies(const uint8_t* user, const uint8_t* ext) const {
    return Qualifies(UserRecordView(const_cast<uint8_t*>(user)), UserExtRecordView(ext));
  }

  // What a qualifying record's four flag bytes get.
  FlagEdit edit() const { return edit_; }

  // The request's first flag alone, for a walk that changes one byte: its new value, the other
  // seven bits as they were; its byte and bit.
  uint8_t NewFlagByte(uint8_t old) const { return ApplyOperation(operation_, old, flag_.mask); }
  RecordBit flagBit() const { return flag_; }
  int flagOffset() const { return flag_.offset; }

 private:
  bool QualifiesByExtension(UserExtRecordView ext) const;

  bool all_ = false;   // no condition: every record qualifies
  bool none_ = false;  // a condition no record meets
  unsigned minLevel_ = 0;
  unsigned maxLevel_ = 65535;
  uint32_t has_ = 0;
  uint32_t lacks_ = 0;
  bool needsExtension_ = false;
  uint32_t groups_ = 0;    // bit n: group 'A' + n; 0 for no condition on the groups
  std::string groupText_;  // a group text that is no letter A to Z, looked for in the letters
  bool checkBornBy_ = false;
  bool checkBornAfter_ = false;
  std::string bornBy_;     // the latest date text that qualifies
  std::string bornAfter_;  // the date text that the qualifying ones come after
  FlagEdit edit_;
  Operation operation_ = Operation::kNone;
  RecordBit flag_;
};

}  // namespace tagsmith
