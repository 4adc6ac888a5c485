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

}  // namespace
}  // namespace tagsmith
