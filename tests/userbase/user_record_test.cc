#include "userbase/user_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tagsmith {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char buffer[4];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    text += buffer;
  }
  return text;
}

TEST(UserRecordTest, SecurityLevelIsUnsigned) {
  struct Case {
    uint8_t low, high;
    int level;
  };
  const Case cases[] = {
      {0x10, 0x27, 10000}, {0x00, 0x80, 32768}, {0xFF, 0xFF, 65535},
      {0x00, 0x00, 0},     {0xFF, 0x7F, 32767}, {0x64, 0x00, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bytes " + Hex({c.low, c.high}));
    UserRecord record;
    record.bytes.fill(0xAA);
    record.bytes[88] = c.low;
    record.bytes[89] = c.high;
    EXPECT_EQ(record.securityLevel(), c.level);
  }
}

TEST(UserRecordTest, ChangingAFlagByteTouchesNothingElse) {
  UserRecord record;
  for (size_t i = 0; i < record.bytes.size(); ++i) record.bytes[i] = static_cast<uint8_t>(i * 7);
  const UserRecord before = record;
  for (int offset = 94; offset <= 97; ++offset) {
    SCOPED_TRACE("flag byte at " + std::to_string(offset));
    record = before;
    EXPECT_EQ(record.flagByte(offset), before.bytes[offset]);
    record.setFlagByte(offset, record.flagByte(offset) ^ 0x04);
    for (size_t i = 0; i < record.bytes.size(); ++i) {
      uint8_t want = static_cast<int>(i) == offset ? before.bytes[i] ^ 0x04 : before.bytes[i];
      ASSERT_EQ(record.bytes[i], want) << "byte " << i;
    }
  }
}

UserExtRecord ExtWithDate(uint8_t yearLow, uint8_t yearHigh, uint8_t month, uint8_t day) {
  UserExtRecord record;
  record.bytes.fill(0x55);  // neighbouring bytes must not leak into the texts
  record.bytes[122] = yearLow;
  record.bytes[123] = yearHigh;
  record.bytes[124] = month;
  record.bytes[125] = day;
  return record;
}

TEST(MakeDateTextTest, YearUnpaddedMonthAndDayPaddedToTwo) {
  struct Case {
    int year;
    uint8_t month, day;
    const char* text;
  };
  const Case cases[] = {
      {1965, 3, 7, "19650307"},     {2001, 12, 25, "20011225"},
      {0, 0, 0, "00000"},           {1990, 123, 4, "199012304"},
      {-1, 1, 1, "-10101"},         {1965, 255, 9, "196525509"},
      {999, 9, 10, "9990910"},      {32767, 255, 255, "32767255255"},
      {-32768, 1, 2, "-327680102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " " + std::to_string(c.month) + " " +
                 std::to_string(c.day));
    auto year = static_cast<uint16_t>(c.year);
    UserExtRecord record = ExtWithDate(year & 0xFF, year >> 8, c.month, c.day);
    EXPECT_EQ(MakeDateText(record), c.text);
  }
}

TEST(MakeDateTextTest, YearBytesFFFFAreMinusOne) {
  UserExtRecord record = ExtWithDate(0xFF, 0xFF, 1, 1);
  EXPECT_EQ(record.birthYear(), -1);
  EXPECT_EQ(MakeDateText(record), "-10101");
  EXPECT_EQ(MakeDateText(UserExtRecord{}), "00000");
}

// The text written straight from the bytes, as printf writes year, month and day.
std::string PrintedDate(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
  return text;
}

TEST(MakeDateTextTest, EveryYearAndEveryMonthAndDayAsPrinted) {
  // Every year with a few months and days, and every month and day with a few years.
  const std::vector<int> some = {0, 1, 9, 10, 12, 31, 99, 100, 255};
  auto check = [](int year, int month, int day) {
    const uint16_t bits = static_cast<uint16_t>(year);
    const UserExtRecord record =
        ExtWithDate(bits & 0xFF, bits >> 8, static_cast<uint8_t>(month), static_cast<uint8_t>(day));
    char text[kDateTextCapacity];
    const std::string written(text, WriteDateText(record.view(), text));
    ASSERT_EQ(written, PrintedDate(year, month, day)) << year << "/" << month << "/" << day;
    ASSERT_EQ(MakeDateText(record), written);
  };
  for (int year = -32768; year <= 32767; ++year)
    check(year, some[(year + 32768) % 9], some[(year + 32768) / 9 % 9]);
  for (int year : {-32768, -1, 0, 999, 1965, 32767})
    for (int month = 0; month <= 255; ++month)
      for (int day = 0; day <= 255; day += 5) check(year, month, day);
}

TEST(MakeGroupLettersTest, LettersInAlphabeticalOrder) {
  struct Case {
    std::vector<uint8_t> groups;  // bytes 126 to 129
    const char* letters;
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {{0xFF, 0xFF, 0xFF, 0xFC}, "ABCDEFGHIJKLMNOPQRSTUVWX"},  // bits 2-7 of the last give none
      {{0x01, 0x00, 0x00, 0x02}, "AZ"},
      {{0x00, 0x00, 0x00, 0x00}, ""},
      {{0x80, 0x01, 0x80, 0x01}, "HIXY"},
      {{0x00, 0x00, 0x00, 0x03}, "YZ"},
      {{0x05, 0x00, 0x00, 0x00}, "AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("groups " + Hex(c.groups));
    UserExtRecord record;
    record.bytes.fill(0);
    record.bytes[125] = 0xFF;  // the day, just before the groups
    record.bytes[130] = 0xFF;  // just after them
    for (int i = 0; i < 4; ++i) record.bytes[126 + i] = c.groups[i];
    EXPECT_EQ(MakeGroupLetters(record), c.letters);
  }
}

TEST(MakeGroupLettersTest, EachRecordGivesOnlyItsOwnLetters) {
  UserExtRecord inGroupA;
  inGroupA.bytes[126] = 0x01;
  UserExtRecord inNoGroup;
  EXPECT_EQ(MakeGroupLetters(inGroupA), "A");
  EXPECT_EQ(MakeGroupLetters(inNoGroup), "");
}

TEST(AppendGroupLettersTest, AppendsToTheTextItIsGiven) {
  std::string text = "AB";
  AppendGroupLetters(0x81, 'I', text);
  EXPECT_EQ(text, "ABIP");
  AppendGroupLetters(0xFF, 'Y', text);
  EXPECT_EQ(text, "ABIPYZ");
}

}  // namespace
}  // namespace tagsmith
