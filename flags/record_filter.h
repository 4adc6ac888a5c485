#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "flags/flag_request.h"
#include "userbase/user_record.h"

namespace tagsmith {

// The per-record decisions of a run, made straight on the bytes of the two records: whether a
// record qualifies under the request's condition, and its new flag byte.
class RecordFilter {
 public:
  explicit RecordFilter(const FlagRequest& request);

  // Whether the condition reads the extension record (date of birth and user group do).
  bool needsExtension() const { return kind_ == Kind::kBirthDate || kind_ == Kind::kGroup; }

  // Whether the record qualifies. `ext` is read only when needsExtension().
  bool Qualifies(UserRecordView user, UserExtRecordView ext) const {
    switch (kind_) {
      case Kind::kAll:
        return true;
      case Kind::kSecurity:
        return static_cast<float>(user.securityLevel()) >= minSecurity_;
      case Kind::kBirthDate:
        return BornOnOrBefore(ext);
      case Kind::kGroup:
        return group_.mask != 0 ? ext.inGroup(group_) : InGroupText(ext);
      case Kind::kNone:
        break;
    }
    return false;
  }
  // The same on the bytes of the two records: `user` holds 128 bytes, `ext` 192; both are only
  // read.
  bool Qualifies(const uint8_t* user, const uint8_t* ext) const {
    return Qualifies(UserRecordView(const_cast<uint8_t*>(user)), UserExtRecordView(ext));
  }

  // The flag byte after the operation: the mask's bit set, cleared or flipped, the other seven
  // bits as they were.
  uint8_t NewFlagByte(uint8_t old) const { return ApplyOperation(operation_, old, flag_.mask); }

  // What a qualifying record's four flag bytes get.
  FlagEdit edit() const { return MakeFlagEdit(operation_, flag_); }

  // The byte and bit the request changes.
  RecordBit flagBit() const { return flag_; }
  int flagOffset() const { return flag_.offset; }

 private:
  enum class Kind { kAll, kSecurity, kBirthDate, kGroup, kNone };

  bool BornOnOrBefore(UserExtRecordView ext) const;
  bool InGroupText(UserExtRecordView ext) const;

  Kind kind_ = Kind::kNone;
  Operation operation_ = Operation::kNone;
  RecordBit flag_;
  float minSecurity_ = 0;
  std::string birthDateText_;
  std::string groupLetter_;
  RecordBit group_;  // the group's bit, none for a text that is no letter A to Z
};

}  // namespace tagsmith
