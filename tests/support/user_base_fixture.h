#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "userbase/user_record.h"

namespace tagsmith::testing {

using Bytes = std::vector<uint8_t>;

// A USERS.BBS record whose uninterpreted bytes carry a pattern of the record's `seed`, so that a
// stray write anywhere shows.
inline UserRecord MakeUser(int security, std::array<uint8_t, 4> flags = {}, int seed = 0) {
  UserRecord record;
  for (size_t i = 0; i < kUserRecordSize; ++i)
    record.bytes[i] = static_cast<uint8_t>(i * 7 + seed * 13 + 1);
  record.bytes[user_layout::kSecurity] = static_cast<uint8_t>(security & 0xFF);
  record.bytes[user_layout::kSecurity + 1] = static_cast<uint8_t>(security >> 8 & 0xFF);
  for (int set = 0; set < 4; ++set)
    record.bytes[FlagSetOffset(static_cast<char>('A' + set))] = flags[set];
  return record;
}

// A USERSEXT.BBS record born on year/month/day in the groups of the four group bytes; the other
// bytes carry a pattern.
inline UserExtRecord MakeUserExt(int year, int month, int day, std::array<uint8_t, 4> groups = {},
                                 int seed = 0) {
  UserExtRecord record;
  for (size_t i = 0; i < kUserExtRecordSize; ++i)
    record.bytes[i] = static_cast<uint8_t>(i * 3 + seed * 5 + 2);
  record.bytes[ext_layout::kBirthYear] = static_cast<uint8_t>(year & 0xFF);
  record.bytes[ext_layout::kBirthYear + 1] = static_cast<uint8_t>(year >> 8 & 0xFF);
  record.bytes[ext_layout::kBirthMonth] = static_cast<uint8_t>(month);
  record.bytes[ext_layout::kBirthDay] = static_cast<uint8_t>(day);
  for (int i = 0; i < 4; ++i) record.bytes[ext_layout::kGroups + i] = groups[i];
  return record;
}

// The group bytes of a user in the groups named by `letters` ("AB").
inline std::array<uint8_t, 4> Groups(std::string_view letters) {
  std::array<uint8_t, 4> bytes{};
  for (char c : letters) bytes[(c - 'A') / 8] |= static_cast<uint8_t>(1 << ((c - 'A') % 8));
  return bytes;
}

template <typename Record>
Bytes Concatenate(const std::vector<Record>& records) {
  Bytes bytes;
  for (const Record& record : records)
    bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
  return bytes;
}

// A user base in a temporary directory: USERS.BBS and USERSEXT.BBS written from bytes and read
// back as bytes.
class UserBaseDir {
 public:
  std::string usersPath() const { return dir_ / "USERS.BBS"; }
  std::string usersExtPath() const { return dir_ / "USERSEXT.BBS"; }
  const TempDir& dir() const { return dir_; }

  void WriteUsers(const Bytes& bytes) const { dir_.Write("USERS.BBS", bytes); }
  void WriteUsers(const std::vector<UserRecord>& users) const { WriteUsers(Concatenate(users)); }
  void WriteUsersExt(const Bytes& bytes) const { dir_.Write("USERSEXT.BBS", bytes); }
  void WriteUsersExt(const std::vector<UserExtRecord>& records) const {
    WriteUsersExt(Concatenate(records));
  }

  Bytes ReadUsers() const { return ToBytes(dir_.Read("USERS.BBS")); }
  Bytes ReadUsersExt() const { return ToBytes(dir_.Read("USERSEXT.BBS")); }

 private:
  static Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

  TempDir dir_;
};

}  // namespace tagsmith::testing
