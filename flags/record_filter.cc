#include "flags/record_filter.h"

#include <string_view>

#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// Decimal digits of `value` (0 to 32768) with no leading zeros.
size_t AppendDigits(unsigned value, char* out) {
  char reversed[8];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

// Month and day: a single digit gets a 0 in front; two or three digits stay as they are.
size_t AppendPadded(unsigned value, char* out) {
  if (value < 10) {
    out[0] = '0';
    out[1] = static_cast<char>('0' + value);
    return 2;
  }
  return AppendDigits(value, out);
}

}  // namespace

RecordFilter::RecordFilter(const FlagRequest& request)
    : operation_(request.operation),
      mask_(static_cast<uint8_t>(request.flagMask)),
      flagOffset_(request.flagOffset),
      minSecurity_(request.minSecurity),
      birthDateText_(request.birthDateText),
      groupLetter_(request.groupLetter) {
  if (request.condition == 0) {
    kind_ = Kind::kAll;
  } else if (request.condition == 1) {
    kind_ = Kind::kSecurity;
  } else if (request.condition == 2) {
    kind_ = Kind::kBirthDate;
  } else if (request.condition == 3) {
    kind_ = Kind::kGroup;
    // One letter A to Z is one bit of the four group bytes: A-H, I-P, Q-X, Y-Z.
    const std::string& letter = request.groupLetter;
    if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z') {
      const int n = letter[0] - 'A';
      groupByte_ = static_cast<int>(UserExtRecord::kGroupOffset) + n / 8;
      groupBit_ = static_cast<uint8_t>(1 << (n % 8));
    }
  }
}

bool RecordFilter::BornOnOrBefore(const uint8_t* ext) const {
  char text[16];
  const size_t length = FormatDateText(ext, text);
  // char_traits<char> compares as unsigned codes; a text that begins the other is the lesser.
  return std::string_view(text, length).compare(birthDateText_) <= 0;
}

bool RecordFilter::InGroupText(const uint8_t* ext) const {
  UserExtRecord record;
  for (size_t i = 0; i < kUserExtRecordSize; ++i) record.bytes[i] = ext[i];
  return MakeGroupLetters(record).find(groupLetter_) != std::string::npos;
}

size_t FormatDateText(const uint8_t* ext, char* out) {
  const int year = static_cast<int16_t>(ext[UserExtRecord::kBirthYearOffset] |
                                        ext[UserExtRecord::kBirthYearOffset + 1] << 8);
  size_t length = 0;
  if (year < 0) out[length++] = '-';
  length += AppendDigits(static_cast<unsigned>(year < 0 ? -year : year), out + length);
  length += AppendPadded(ext[UserExtRecord::kBirthMonthOffset], out + length);
  length += AppendPadded(ext[UserExtRecord::kBirthDayOffset], out + length);
  return length;
}

}  // namespace tagsmith
