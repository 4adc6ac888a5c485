#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "flags/flag_request.h"

namespace tagsmith {

// The per-record decisions of a run, made straight on the bytes of the two records: whether a
// record qualifies under the request's condition, and its new flag byte.
class RecordFilter {
 public:
  explicit RecordFilter(const FlagRequest& request);

  // Whether the condition reads the extension record (date of birth and user group do).
  bool needsExtension() const { return kind_ == Kind::kBirthDate || kind_ == Kind::kGroup; }

  // Whether the record qualifies. `user` holds 128 bytes; `ext` holds 192 bytes and is read only
  // when needsExtension().
  bool Qualifies(const uint8_t* user, const uint8_t* ext) const {
    switch (kind_) {
      case Kind::kAll:
        return true;
      case Kind::kSecurity:
        return static_cast<float>(user[88] | user[89] << 8) >= minSecurity_;
      case Kind::kBirthDate:
        return BornOnOrBefore(ext);
      case Kind::kGroup:
        return groupByte_ >= 0 ? (ext[groupByte_] & groupBit_) != 0 : InGroupText(ext);
      case Kind::kNone:
        break;
    }
    return false;
  }

  // The flag byte after the operation: the mask's bit set, cleared or flipped, the other seven
  // bits as they were.
  uint8_t NewFlagByte(uint8_t old) const {
    switch (operation_) {
      case 1:
        return old | mask_;
      case 2:
        return old & ~mask_;
      case 3:
        return old ^ mask_;
      default:
        return old;
    }
  }

  int flagOffset() const { return flagOffset_; }

 private:
  enum class Kind { kAll, kSecurity, kBirthDate, kGroup, kNone };

  bool BornOnOrBefore(const uint8_t* ext) const;
  bool InGroupText(const uint8_t* ext) const;

  Kind kind_ = Kind::kNone;
  int operation_ = 0;
  uint8_t mask_ = 0;
  int flagOffset_ = 0;
  float minSecurity_ = 0;
  std::string birthDateText_;
  std::string groupLetter_;
  int groupByte_ = -1;  // offset of the group's byte in the extension record, -1 for no letter
  uint8_t groupBit_ = 0;
};

// Writes the date text of the extension record `ext` (as MakeDateText gives it) into `out`,
// which has room for 16 characters, and returns its length. Allocates nothing.
size_t FormatDateText(const uint8_t* ext, char* out);

}  // namespace tagsmith
