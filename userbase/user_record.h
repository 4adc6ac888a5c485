#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tagsmith {

constexpr size_t kUserRecordSize = 128;
constexpr size_t kUserExtRecordSize = 192;

// One record of USERS.BBS, carried as the bytes read; only the security level and the four flag
// bytes are interpreted.
class UserRecord {
 public:
  static constexpr size_t kSecurityOffset = 88;  // 16 bits, little-endian
  static constexpr int kFlagSetAOffset = 94;     // A 94, B 95, C 96, D 97

  std::array<uint8_t, kUserRecordSize> bytes{};

  // The security level, 0 to 65535.
  int securityLevel() const { return bytes[kSecurityOffset] | bytes[kSecurityOffset + 1] << 8; }
  // The byte of the flag set at `flagOffset` (94 to 97).
  uint8_t flagByte(int flagOffset) const { return bytes[flagOffset]; }
  // Replaces that byte and nothing else.
  void setFlagByte(int flagOffset, uint8_t value) { bytes[flagOffset] = value; }
};
static_assert(sizeof(UserRecord) == kUserRecordSize);

// One record of USERSEXT.BBS, read only; the birth date and the user groups are interpreted.
class UserExtRecord {
 public:
  static constexpr size_t kBirthYearOffset = 122;  // signed 16 bits, little-endian
  static constexpr size_t kBirthMonthOffset = 124;
  static constexpr size_t kBirthDayOffset = 125;
  static constexpr size_t kGroupOffset = 126;  // A-H, I-P, Q-X, Y-Z in 126 to 129

  std::array<uint8_t, kUserExtRecordSize> bytes{};

  int birthYear() const {
    return static_cast<int16_t>(bytes[kBirthYearOffset] | bytes[kBirthYearOffset + 1] << 8);
  }
  int birthMonth() const { return bytes[kBirthMonthOffset]; }
  int birthDay() const { return bytes[kBirthDayOffset]; }
  uint8_t groupByte(int index) const { return bytes[kGroupOffset + index]; }  // index 0 to 3
};
static_assert(sizeof(UserExtRecord) == kUserExtRecordSize);

// The date text of a record: year, month and day in digits, month and day padded to two
// ("19650307", "00000" for all zero, "-10101" for year -1).
std::string MakeDateText(const UserExtRecord& record);

// Appends to `text` the letters of the bits set in `groupByte`, counted from `baseLetter`; for
// the base letter Y only bits 0 and 1 are examined.
void AppendGroupLetters(uint8_t groupByte, char baseLetter, std::string& text);

// The record's user groups as letters in alphabetical order.
std::string MakeGroupLetters(const UserExtRecord& record);

}  // namespace tagsmith
