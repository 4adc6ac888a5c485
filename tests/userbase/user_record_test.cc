#include "userbase/user_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(UserRecordTest, FlagSetAndNumberToOffsetAndMask) {
  struct Case {
    char set;
    int number;
    int offset;
    uint8_t mask;  // 0: no bit, so nothing changes
  };
  const Case cases[] = {
      {'A', 1, 94, 0x01}, {'A', 8, 94, 0x80}, {'B', 3, 95, 0x04}, {'C', 3, 96, 0x04},
      {'C', 5, 96, 0x10}, {'D', 1, 97, 0x01}, {'D', 8, 97, 0x80}, {'B', 4, 95, 0x08},
      {'E', 1, 94, 0},    {'a', 1, 94, 0},    {'@', 1, 94, 0},    {'A', 0, 94, 0},
      {'A', 9, 94, 0},    {'D', -1, 94, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("set ") + c.set + ", flag " + std::to_string(c.number));
    const RecordBit bit = MakeFlagBit(c.set, c.number);
    EXPECT_EQ(bit.offset, c.offset);
    EXPECT_EQ(bit.mask, c.mask);
    if (c.mask != 0) {
      EXPECT_EQ(FlagSetOffset(c.set), c.offset);
      EXPECT_EQ(FlagMask(c.number), c.mask);
    }
  }
}

TEST(UserRecordTest, GroupLetterToByteAndBit) {
  struct Case {
    char letter;
    int offset;
    uint8_t mask;
  };
  const Case cases[] = {
      {'A', 126, 0x01}, {'H', 126, 0x80}, {'I', 127, 0x01}, {'P', 127, 0x80}, {'Q', 128, 0x01},
      {'X', 128, 0x80}, {'Y', 129, 0x01}, {'Z', 129, 0x02}, {'a', 126, 0},    {'[', 126, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("group ") + c.letter);
    EXPECT_EQ(GroupBit(c.letter).offset, c.offset);
    EXPECT_EQ(GroupBit(c.letter).mask, c.mask);
  }
}

TEST(UserRecordTest, OperationsSetClearOrFlipOneBit) {
  struct Case {
    Operation operation;
    uint8_t before;
    uint8_t after;
  };
  // Mask 0x04 (flag 3).
  const Case cases[] = {
      {Operation::kAdd, 0x05, 0x05},    {Operation::kAdd, 0x01, 0x05},
      {Operation::kRemove, 0x05, 0x01}, {Operation::kRemove, 0x01, 0x01},
      {Operation::kInvert, 0x05, 0x01}, {Operation::kInvert, 0x01, 0x05},
      {Operation::kAdd, 0xFB, 0xFF},    {Operation::kRemove, 0xFF, 0xFB},
      {Operation::kNone, 0x05, 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(static_cast<int>(c.operation)) + " on " +
                 Hex({c.before}));
    EXPECT_EQ(ApplyOperation(c.operation, c.before, 0x04), c.after);
  }
}

TEST(UserRecordTest, FlagEditsOfOneFlagMatchTheOperationOnItsByte) {
  // Every flag, every operation and a few old bytes: the edit over the four flag bytes changes
  // the flag's byte as ApplyOperation does and no other byte.
  for (char set = 'A'; set <= 'D'; ++set) {
    for (int number = 1; number <= 8; ++number) {
      const RecordBit bit = MakeFlagBit(set, number);
      for (Operation op : {Operation::kAdd, Operation::kRemove, Operation::kInvert}) {
        for (uint32_t old : {0x00000000u, 0xFFFFFFFFu, 0x5AA50FF0u}) {
          std::array<uint8_t, kUserRecordSize> record{};
          SetFlagBytes(record.data(), old);
          std::array<uint8_t, kUserRecordSize> expected = record;
          expected[bit.offset] = ApplyOperation(op, record[bit.offset], bit.mask);
          const FlagEdit edit = MakeFlagEdit(op, bit);
          SetFlagBytes(record.data(), edit.Apply(FlagBytes(record.data())));
          EXPECT_EQ(record, expected) << set << number << " op " << static_cast<int>(op);
          EXPECT_EQ(edit.touched(), FlagBytesBit(bit));
        }
      }
    }
  }
}

TEST(UserRecordTest, NameFingerprintCountsTheNameAloneAndItsLength) {
  std::array<uint8_t, kUserRecordSize> a{};
  a[0] = 4;
  std::copy_n("JOHN", 4, a.begin() + 1);
  std::array<uint8_t, kUserRecordSize> b = a;
  b[5] = 'X';    // after the name: not part of it
  b[94] = 0xFF;  // the flags
  EXPECT_EQ(NameFingerprint(a.data()), NameFingerprint(b.data()));
  b[4] = 'M';  // JOHM
  EXPECT_NE(NameFingerprint(a.data()), NameFingerprint(b.data()));
  std::array<uint8_t, kUserRecordSize> c = a;
  c[0] = 3;  // JOH
  EXPECT_NE(NameFingerprint(a.data()), NameFingerprint(c.data()));
  // A length byte beyond 35 counts 35 characters: bytes from 36 on are never read as a name.
  std::array<uint8_t, kUserRecordSize> d{};
  d[0] = 200;
  std::array<uint8_t, kUserRecordSize> e = d;
  e[0] = 35;
  e[40] = 1;
  d[40] = 2;
  EXPECT_EQ(NameFingerprint(d.data()), NameFingerprint(e.data()));
}

TEST(UserRecordTest, ViewReadsAndChangesTheBytesInPlace) {
  std::vector<uint8_t> block(3 * kUserRecordSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 5);
  const std::vector<uint8_t> before = block;
  const UserRecordView second(block.data() + kUserRecordSize);
  EXPECT_EQ(second.securityLevel(), before[128 + 88] | before[128 + 89] << 8);
  second.setFlagByte(FlagSetOffset('C'), 0x5A);
  for (size_t i = 0; i < block.size(); ++i)
    ASSERT_EQ(block[i], i == 128 + 96 ? 0x5A : before[i]) << "byte " << i;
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

// Side by side, the fingerprints are those of one record at a time: every length byte (those
// past 35 count as 35), names of mixed lengths in one batch, and batches of every size to 20.
TEST(UserRecordTest, NameFingerprintsAreTheFingerprintsOfEachRecord) {
  std::vector<std::array<uint8_t, kUserRecordSize>> records(256);
  uint32_t seed = 7;
  for (size_t r = 0; r < records.size(); ++r) {
    for (uint8_t& byte : records[r])
      byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    records[r][0] = static_cast<uint8_t>(r);
  }
  std::vector<const uint8_t*> pointers;
  for (const auto& record : records) pointers.push_back(record.data());
  std::vector<uint32_t> together(records.size());
  NameFingerprints(pointers.data(), pointers.size(), together.data());
  for (size_t r = 0; r < records.size(); ++r)
    ASSERT_EQ(together[r], NameFingerprint(records[r].data())) << "length byte " << r;
  for (size_t count = 0; count <= 20; ++count) {
    std::vector<uint32_t> some(count);
    NameFingerprints(pointers.data() + 30, count, some.data());
    for (size_t r = 0; r < count; ++r)
      ASSERT_EQ(some[r], NameFingerprint(pointers[30 + r])) << count << " records, record " << r;
  }
}

}  // namespace
}  // namespace tagsmith
