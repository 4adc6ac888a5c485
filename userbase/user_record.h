#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tagsmith {

// The layout of the two user files, written once: every offset, mask and text of a record is
// known here and nowhere else.

constexpr size_t kUserRecordSize = 128;
constexpr size_t kUserExtRecordSize = 192;

// One bit of one byte of a record: a user flag of USERS.BBS, or a user group of USERSEXT.BBS.
struct RecordBit {
  int offset = 0;    // the byte's offset in the record
  uint8_t mask = 0;  // the bit: 1, 2, 4, ..., 128; 0 for none
};

// What a pass does to one flag bit.
enum class Operation : int { kNone = 0, kAdd = 1, kRemove = 2, kInvert = 3 };

namespace user_layout {
constexpr int kSecurity = 88;  // 16 bits, little-endian, unsigned
constexpr int kFlagSetA = 94;  // the flag sets A, B, C, D are the bytes 94 to 97
}  // namespace user_layout

namespace ext_layout {
constexpr int kBirthYear = 122;  // signed 16 bits, little-endian
constexpr int kBirthMonth = 124;
constexpr int kBirthDay = 125;
constexpr int kGroups = 126;  // A-H, I-P, Q-X, Y-Z in 126 to 129, bit 0 first
}  // namespace ext_layout

// Whether `set` names a flag set: 'A' to 'D'.
constexpr bool IsFlagSet(char set) {
  return set >= 'A' && set <= 'D';
}
// Whether `number` names a flag of a set: 1 to 8.
constexpr bool IsFlagNumber(int number) {
  return number >= 1 && number <= 8;
}
// The byte of flag set `set` ('A' to 'D') in a USERS.BBS record.
constexpr int FlagSetOffset(char set) {
  return user_layout::kFlagSetA + (set - 'A');
}
// The bit of flag `number` (1 to 8) in its set's byte.
constexpr uint8_t FlagMask(int number) {
  return static_cast<uint8_t>(1u << (number - 1));
}
// The byte and bit of flag `number` of set `set`; no bit (mask 0, so nothing changes) for a set
// or number outside the ranges.
constexpr RecordBit MakeFlagBit(char set, int number) {
  if (!IsFlagSet(set) || !IsFlagNumber(number)) return {user_layout::kFlagSetA, 0};
  return {FlagSetOffset(set), FlagMask(number)};
}
// The byte and bit of user group `letter` ('A' to 'Z') in a USERSEXT.BBS record; no bit for
// any other character.
constexpr RecordBit GroupBit(char letter) {
  if (letter < 'A' || letter > 'Z') return {ext_layout::kGroups, 0};
  const int n = letter - 'A';
  return {ext_layout::kGroups + n / 8, static_cast<uint8_t>(1u << (n % 8))};
}

// The flag byte after `operation`: the mask's bit set, cleared or flipped, the other seven bits
// as they were; kNone leaves it.
constexpr uint8_t ApplyOperation(Operation operation, uint8_t old, uint8_t mask) {
  switch (operation) {
    case Operation::kAdd:
      return static_cast<uint8_t>(old | mask);
    case Operation::kRemove:
      return static_cast<uint8_t>(old & ~mask);
    case Operation::kInvert:
      return static_cast<uint8_t>(old ^ mask);
    case Operation::kNone:
      break;
  }
  return old;
}

// The user's name field: a length byte at offset 0 and up to 35 characters after it (code page
// 437), as the board's users record begins (`name : string[35]`). Bytes after the length are not
// part of the name.
namespace user_layout {
constexpr int kName = 0;
constexpr int kNameCapacity = 35;
}  // namespace user_layout

// The four flag bytes of a record (sets A to D, offsets 94 to 97) as one number, byte 94 lowest:
// flag `number` of set `set` is bit 8 * (set - 'A') + number - 1.
constexpr int kFlagBytes = 4;
inline uint32_t FlagBytes(const uint8_t* record) {
  const uint8_t* b = record + user_layout::kFlagSetA;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
inline void SetFlagBytes(uint8_t* record, uint32_t value) {
  uint8_t* b = record + user_layout::kFlagSetA;
  for (int i = 0; i < kFlagBytes; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
}
// The bit of `bit` (MakeFlagBit) among the four flag bytes; 0 for no bit.
constexpr uint32_t FlagBytesBit(RecordBit bit) {
  return uint32_t{bit.mask} << (8 * (bit.offset - user_layout::kFlagSetA));
}

// What a pass does to the four flag bytes of a qualifying record: bits set, cleared and flipped
// (at most one of the three for any bit). One flag with one operation is one bit of one of them.
struct FlagEdit {
  uint32_t set = 0;
  uint32_t clear = 0;
  uint32_t flip = 0;

  // Every bit the edit may change.
  constexpr uint32_t touched() const { return set | clear | flip; }
  constexpr uint32_t Apply(uint32_t old) const { return ((old | set) & ~clear) ^ flip; }
  bool operator==(const FlagEdit&) const = default;
};

// The edit of one flag bit with one operation (none for kNone or no bit).
constexpr FlagEdit MakeFlagEdit(Operation operation, RecordBit bit) {
  const uint32_t b = FlagBytesBit(bit);
  switch (operation) {
    case Operation::kAdd:
      return {b, 0, 0};
    case Operation::kRemove:
      return {0, b, 0};
    case Operation::kInvert:
      return {0, 0, b};
    case Operation::kNone:
      break;
  }
  return {};
}

// Who a record belongs to, shortly: a 32-bit hash (FNV-1a) of its name field, the length byte
// (at most 35 counted) and the characters it counts. Two records of the same name field have
// the same fingerprint; the bytes after the name do not count.
uint32_t NameFingerprint(const uint8_t* record);
// NameFingerprint of each of `count` records, several at a time: the hash is a chain of
// multiplications, and the chains of different records can go side by side.
void NameFingerprints(const uint8_t* const* records, size_t count, uint32_t* fingerprints);

// The 128 bytes of a USERS.BBS record held elsewhere (in a block read from the file), seen as
// the record: nothing is copied, the view is a pointer.
class UserRecordView {
 public:
  explicit UserRecordView(uint8_t* bytes) : bytes_(bytes) {}

  // The security level, 0 to 65535.
  int securityLevel() const {
    return bytes_[user_layout::kSecurity] | bytes_[user_layout::kSecurity + 1] << 8;
  }
  // The byte of a flag set (FlagSetOffset).
  uint8_t flagByte(int flagOffset) const { return bytes_[flagOffset]; }
  // Replaces that byte and nothing else.
  void setFlagByte(int flagOffset, uint8_t value) const { bytes_[flagOffset] = value; }
  uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// The 192 bytes of a USERSEXT.BBS record held elsewhere, read only.
class UserExtRecordView {
 public:
  explicit UserExtRecordView(const uint8_t* bytes) : bytes_(bytes) {}

  int birthYear() const {
    return static_cast<int16_t>(bytes_[ext_layout::kBirthYear] | bytes_[ext_layout::kBirthYear + 1]
                                                                     << 8);
  }
  int birthMonth() const { return bytes_[ext_layout::kBirthMonth]; }
  int birthDay() const { return bytes_[ext_layout::kBirthDay]; }
  uint8_t groupByte(int index) const { return bytes_[ext_layout::kGroups + index]; }  // 0 to 3
  // Whether the user is in the group of `bit` (GroupBit).
  bool inGroup(RecordBit bit) const { return (bytes_[bit.offset] & bit.mask) != 0; }

 private:
  const uint8_t* bytes_;
};

// One record of USERS.BBS, carried as the bytes read; only the security level and the four flag
// bytes are interpreted.
class UserRecord {
 public:
  std::array<uint8_t, kUserRecordSize> bytes{};

  UserRecordView view() { return UserRecordView(bytes.data()); }
  int securityLevel() const { return ConstView().securityLevel(); }
  uint8_t flagByte(int flagOffset) const { return ConstView().flagByte(flagOffset); }
  void setFlagByte(int flagOffset, uint8_t value) { view().setFlagByte(flagOffset, value); }

 private:
  // The view only reads here.
  UserRecordView ConstView() const { return UserRecordView(const_cast<uint8_t*>(bytes.data())); }
};
static_assert(sizeof(UserRecord) == kUserRecordSize);

// One record of USERSEXT.BBS, read only; the birth date and the user groups are interpreted.
class UserExtRecord {
 public:
  std::array<uint8_t, kUserExtRecordSize> bytes{};

  UserExtRecordView view() const { return UserExtRecordView(bytes.data()); }
  int birthYear() const { return view().birthYear(); }
  int birthMonth() const { return view().birthMonth(); }
  int birthDay() const { return view().birthDay(); }
  uint8_t groupByte(int index) const { return view().groupByte(index); }
};
static_assert(sizeof(UserExtRecord) == kUserExtRecordSize);

// Room for the longest date text ("-32768255255") and more.
constexpr size_t kDateTextCapacity = 16;

// Writes the date text of a record into `out` (kDateTextCapacity characters) and returns its
// length: year, month and day in digits, month and day padded to two ("19650307", "00000" for
// all zero, "-10101" for year -1, "199012304" for month 123). Allocates nothing.
size_t WriteDateText(UserExtRecordView record, char* out);

// The same text as a string.
std::string MakeDateText(const UserExtRecord& record);

// Appends to `text` the letters of the bits set in `groupByte`, counted from `baseLetter`; for
// the base letter Y only bits 0 and 1 are examined.
void AppendGroupLetters(uint8_t groupByte, char baseLetter, std::string& text);

// The record's user groups as letters in alphabetical order.
std::string MakeGroupLetters(UserExtRecordView record);
inline std::string MakeGroupLetters(const UserExtRecord& record) {
  return MakeGroupLetters(record.view());
}

}  // namespace tagsmith
