#include "userbase/user_record.h"

#include <algorithm>

#include "platform/hash_lanes.h"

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

// Month and day take two places at least: 3 is "03", 123 stays "123".
size_t AppendPadded(unsigned value, char* out) {
  if (value < 10) {
    out[0] = '0';
    out[1] = static_cast<char>('0' + value);
    return 2;
  }
  return AppendDigits(value, out);
}

}  // namespace

size_t WriteDateText(UserExtRecordView record, char* out) {
  // The year is never padded, so years before 1000 and negative years give short texts.
  const int year = record.birthYear();
  size_t length = 0;
  if (year < 0) out[length++] = '-';
  length += AppendDigits(static_cast<unsigned>(year < 0 ? -year : year), out + length);
  length += AppendPadded(static_cast<unsigned>(record.birthMonth()), out + length);
  length += AppendPadded(static_cast<unsigned>(record.birthDay()), out + length);
  return length;
}

uint32_t NameFingerprint(const uint8_t* record) {
  const size_t length = std::min<size_t>(record[user_layout::kName], user_layout::kNameCapacity);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i <= length; ++i) {
    const uint8_t byte = i == 0 ? static_cast<uint8_t>(length) : record[user_layout::kName + i];
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

void NameFingerprints(const uint8_t* const* records, size_t count, uint32_t* fingerprints) {
  constexpr size_t kBatch = 64;
  const uint8_t* names[kBatch];
  uint32_t lengths[kBatch];
  for (size_t begin = 0; begin < count; begin += kBatch) {
    const size_t n = std::min(kBatch, count - begin);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* record = records[begin + i];
      lengths[i] = std::min<uint32_t>(record[user_layout::kName], user_layout::kNameCapacity);
      names[i] = record + user_layout::kName + 1;
      fingerprints[begin + i] = (2166136261u ^ lengths[i]) * 16777619u;
    }
    // The names lie in bytes 1 to 35 of their records: reading to byte 64 stays inside each.
    ContinueFnv1a(names, lengths, n, fingerprints + begin);
  }
}

std::string MakeDateText(const UserExtRecord& record) {
  char text[kDateTextCapacity];
  return std::string(text, WriteDateText(record.view(), text));
}

void AppendGroupLetters(uint8_t groupByte, char baseLetter, std::string& text) {
  // The last byte holds only Y and Z; its upper six bits name no group.
  int lastBit = baseLetter == 'Y' ? 1 : 7;
  for (int bit = 0; bit <= lastBit; ++bit)
    if (groupByte & (1 << bit)) text += static_cast<char>(baseLetter + bit);
}

std::string MakeGroupLetters(UserExtRecordView record) {
  std::string letters;
  AppendGroupLetters(record.groupByte(0), 'A', letters);
  AppendGroupLetters(record.groupByte(1), 'I', letters);
  AppendGroupLetters(record.groupByte(2), 'Q', letters);
  AppendGroupLetters(record.groupByte(3), 'Y', letters);
  return letters;
}

}  // namespace tagsmith
