#include "flags/record_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/user_base_fixture.h"
#include "userbase/user_record.h"

namespace tagsmith {
namespace {

using testing::MakeUserExt;

TEST(RecordFilterTest, GroupBitIsTheGroupLetterText) {
  FlagRequest request;
  request.condition = 3;
  const UserRecord user;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    request.groupLetter = std::string(1, letter);
    const RecordFilter filter(request);
    for (int pattern = 0; pattern < 64; ++pattern) {
      // Every single bit, and some mixtures with the unused top bits of the last byte.
      const int bit = pattern % 32;
      std::array<uint8_t, 4> groups{};
      if (bit < 26) groups[bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
      if (pattern >= 32) groups[3] |= 0xFC;
      const UserExtRecord ext = MakeUserExt(1970, 1, 1, groups);
      SCOPED_TRACE(std::string("group ") + letter + ", pattern " + std::to_string(pattern));
      EXPECT_EQ(filter.Qualifies(user.bytes.data(), ext.bytes.data()),
                MakeGroupLetters(ext).find(letter) != std::string::npos);
    }
  }
}

TEST(RecordFilterTest, DateOrderIsByUnsignedBytesShorterFirst) {
  FlagRequest request;
  request.condition = 2;
  const UserRecord user;
  struct Case {
    std::string filter;
    int year, month, day;
    bool qualifies;
  };
  const std::vector<Case> cases = {
      {"19700101", 1970, 1, 1, true},   // equal
      {"1970010", 1970, 1, 1, false},   // the filter begins the date text: the filter is less
      {"197001011", 1970, 1, 1, true},  // the date text begins the filter
      {"\xff"
       "0000000",
       1970, 1, 1, true},             // byte 255 is above every digit
      {"00000000", 0, 0, 0, true},    // "00000" begins it
      {"-1000000", -1, 1, 1, false},  // "-10101" is after "-1000000"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("filter \"" + c.filter + "\", born " + std::to_string(c.year));
    request.birthDateText = c.filter;
    const RecordFilter filter(request);
    const UserExtRecord ext = MakeUserExt(c.year, c.month, c.day);
    EXPECT_EQ(filter.Qualifies(user.bytes.data(), ext.bytes.data()), c.qualifies);
  }
}

// The screen's condition and a command line's more, taken together: which of a few users
// qualify, against what each case says in words.
TEST(RecordFilterTest, TheRequestsOwnConditionAndTheMoreAllHold) {
  struct User {
    int level;
    uint8_t flagsA;
    int year;
    uint8_t groupsA;  // groups A-H
    uint8_t groupsY;  // Y, Z in bits 0 and 1
  };
  const User users[] = {
      {0, 0x00, 1950, 0x04, 0x00},      // 0: group C
      {99, 0x01, 1960, 0x00, 0x01},     // 1: flag A1, group Y
      {100, 0x01, 1970, 0x04, 0x00},    // 2: flag A1, group C
      {101, 0x03, 1980, 0x00, 0x02},    // 3: flags A1 A2, group Z
      {65535, 0x02, 1990, 0x00, 0x00},  // 4: flag A2
  };
  struct Case {
    const char* what;
    float condition;
    float minSecurity;
    std::string text;  // the date or the group of the request's own condition
    void (*more)(MoreConditions&);
    std::string qualifying;  // the users that qualify, by index
  };
  const auto none = [](MoreConditions&) {};
  const Case cases[] = {
      {"nothing asked", 0, 0, "", none, "01234"},
      {"a level bound that holds for all", 0, 0, "", [](MoreConditions& m) { m.maxLevel = 65535; },
       "01234"},
      {"a fraction of a level, upwards", 1, 100.5f, "", none, "34"},
      {"a level above any", 1, 70000, "", none, ""},
      {"from 100 to 100", 1, 100, "", [](MoreConditions& m) { m.maxLevel = 100; }, "2"},
      {"a condition the screen has none of", 4, 0, "", none, ""},
      {"a condition code that is a fraction", 1.5f, 0, "", none, ""},
      {"a flag had and lacked", 0, 0, "",
       [](MoreConditions& m) {
         m.has = FlagBytesBit(MakeFlagBit('A', 1));
         m.lacks = m.has;
       },
       ""},
      {"has A1, lacks A2", 0, 0, "",
       [](MoreConditions& m) {
         m.has = FlagBytesBit(MakeFlagBit('A', 1));
         m.lacks = FlagBytesBit(MakeFlagBit('A', 2));
       },
       "12"},
      {"group C or Y", 3, 0, "C", [](MoreConditions& m) { m.groups = "Y"; }, "012"},
      {"group C or Z, level 100 or more", 3, 0, "C",
       [](MoreConditions& m) {
         m.groups = "Z";
         m.minLevel = 100;
       },
       "23"},
      {"born by 1970 and by 1960", 2, 0, "19701231",
       [](MoreConditions& m) { m.bornBy = "19601231"; }, "01"},
      {"born by 1980, after 1960", 2, 0, "19801231",
       [](MoreConditions& m) { m.bornAfter = "19601231"; }, "23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagRequest request = MakeFlagRequest('B', 3, Operation::kAdd, c.condition);
    request.minSecurity = c.minSecurity;
    request.birthDateText = c.text;
    request.groupLetter = c.text;
    c.more(request.more);
    const RecordFilter filter(request);
    std::string qualifying;
    for (size_t i = 0; i < std::size(users); ++i) {
      const User& u = users[i];
      const UserRecord user = testing::MakeUser(u.level, {u.flagsA, 0, 0, 0});
      const UserExtRecord ext = MakeUserExt(u.year, 6, 15, {u.groupsA, 0, 0, u.groupsY});
      if (filter.Qualifies(user.bytes.data(), ext.bytes.data()))
        qualifying += static_cast<char>('0' + i);
    }
    EXPECT_EQ(qualifying, c.qualifying);
  }
}

}  // namespace
}  // namespace tagsmith
