#include "userbase/user_record.h"

#include "console/number_text.h"

namespace tagsmith {
namespace {

// A number's display form without the blanks in front of it.
std::string Digits(int value) {
  std::string text = NumberText(value);
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Month and day take two places at least: 3 is "03", 123 stays "123".
std::string PaddedDigits(int value) {
  std::string text = Digits(value);
  return text.size() == 1 ? "0" + text : text;
}

}  // namespace

std::string MakeDateText(const UserExtRecord& record) {
  // The year is never padded, so years before 1000 and negative years give short texts.
  return Digits(record.birthYear()) + PaddedDigits(record.birthMonth()) +
         PaddedDigits(record.birthDay());
}

void AppendGroupLetters(uint8_t groupByte, char baseLetter, std::string& text) {
  // The last byte holds only Y and Z; its upper six bits name no group.
  int lastBit = baseLetter == 'Y' ? 1 : 7;
  for (int bit = 0; bit <= lastBit; ++bit)
    if (groupByte & (1 << bit)) text += static_cast<char>(baseLetter + bit);
}

std::string MakeGroupLetters(const UserExtRecord& record) {
  std::string letters;
  AppendGroupLetters(record.groupByte(0), 'A', letters);
  AppendGroupLetters(record.groupByte(1), 'I', letters);
  AppendGroupLetters(record.groupByte(2), 'Q', letters);
  AppendGroupLetters(record.groupByte(3), 'Y', letters);
  return letters;
}

}  // namespace tagsmith
