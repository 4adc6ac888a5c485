// Takes 320 arbitrary bytes apart as a USERS.BBS record (128) and its USERSEXT.BBS record (192)
// and checks the fields and the derived texts: the level, the date text against its printf form
// and against the run's own formatting, the group letters bit by bit, and a flag byte change.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "userbase/user_record.h"

namespace {

using tagsmith::UserExtRecord;
using tagsmith::UserRecord;

[[noreturn]] void Fail(const char* what, const uint8_t* data, const std::string& detail = {}) {
  std::fprintf(stderr, "records: %s %s\nlevel %02x %02x, flags %02x %02x %02x %02x, ", what,
               detail.c_str(), data[88], data[89], data[94], data[95], data[96], data[97]);
  const uint8_t* ext = data + 128;
  std::fprintf(stderr, "birth %02x %02x %02x %02x, groups %02x %02x %02x %02x\n", ext[122],
               ext[123], ext[124], ext[125], ext[126], ext[127], ext[128], ext[129]);
  std::abort();
}

bool MatchesDatePattern(const std::string& text) {
  // -?[0-9]+
  const size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digitsFrom) return false;
  for (size_t i = digitsFrom; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kBoth = tagsmith::kUserRecordSize + tagsmith::kUserExtRecordSize;
  if (size < kBoth + 2) return 0;
  UserRecord user;
  UserExtRecord ext;
  std::memcpy(user.bytes.data(), data, user.bytes.size());
  std::memcpy(ext.bytes.data(), data + user.bytes.size(), ext.bytes.size());

  const int level = user.securityLevel();
  if (level < 0 || level > 65535 || level != (data[88] | data[89] << 8))
    Fail("the level is not the unsigned little-endian bytes 88-89:", data, std::to_string(level));

  const int year = static_cast<int16_t>(ext.bytes[122] | ext.bytes[123] << 8);
  if (ext.birthYear() != year || ext.birthMonth() != ext.bytes[124] ||
      ext.birthDay() != ext.bytes[125])
    Fail("the birth date fields are not bytes 122-125", data);
  const std::string date = tagsmith::MakeDateText(ext);
  if (!MatchesDatePattern(date)) Fail("the date text is not -?[0-9]+:", data, date);
  // Year unpadded (1 to 6 characters with its sign), month and day two or three digits each.
  const size_t yearLength = std::to_string(year).size();
  const size_t monthLength = ext.birthMonth() < 100 ? 2 : 3;
  const size_t dayLength = ext.birthDay() < 100 ? 2 : 3;
  if (date.size() != yearLength + monthLength + dayLength)
    Fail("the date text has the wrong length:", data, date);
  char printed[32];
  std::snprintf(printed, sizeof printed, "%d%02d%02d", year, ext.birthMonth(), ext.birthDay());
  if (date != printed) Fail("the date text differs from year, month and day:", data, date);
  // The run's text, written straight from the bytes read, is the same.
  char formatted[tagsmith::kDateTextCapacity];
  const size_t length =
      tagsmith::WriteDateText(tagsmith::UserExtRecordView(data + user.bytes.size()), formatted);
  if (std::string(formatted, length) != printed)
    Fail("the run's date text differs from the record's:", data, std::string(formatted, length));

  const std::string letters = tagsmith::MakeGroupLetters(ext);
  for (size_t i = 0; i < letters.size(); ++i) {
    if (letters[i] < 'A' || letters[i] > 'Z') Fail("a group letter outside A-Z:", data, letters);
    if (i > 0 && letters[i - 1] >= letters[i])
      Fail("the group letters are not strictly ascending:", data, letters);
  }
  for (int n = 0; n < 26; ++n) {
    const bool member = ext.bytes[126 + n / 8] & (1 << (n % 8));
    const bool listed = letters.find(static_cast<char>('A' + n)) != std::string::npos;
    if (member != listed) Fail("a group letter does not follow its bit:", data, letters);
  }

  // One flag byte replaced: that byte takes the value, the other 127 stay.
  const int offset = tagsmith::FlagSetOffset(static_cast<char>('A' + data[kBoth] % 4));
  const uint8_t value = data[kBoth + 1];
  if (user.flagByte(offset) != data[offset]) Fail("the flag byte is not the record's byte", data);
  UserRecord changed = user;
  changed.setFlagByte(offset, value);
  for (size_t i = 0; i < changed.bytes.size(); ++i) {
    const uint8_t expected = static_cast<int>(i) == offset ? value : data[i];
    if (changed.bytes[i] != expected)
      Fail("setFlagByte changed another byte: offset", data, std::to_string(i));
  }
  if (changed.flagByte(offset) != value) Fail("the new flag byte does not read back", data);
  return 0;
}
