#include "base/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace tagsmith {
namespace {

// Only a-z and A-Z have a case; every other byte, the code page's letters among them, is kept.
TEST(AsciiCaseTest, OnlyTheAsciiLettersChangeCase) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char c = static_cast<char>(code);
    const bool lower = code >= 'a' && code <= 'z';
    const bool upper = code >= 'A' && code <= 'Z';
    EXPECT_EQ(UpperAscii(c), lower ? static_cast<char>(code - 32) : c);
    EXPECT_EQ(LowerAscii(c), upper ? static_cast<char>(code + 32) : c);
    EXPECT_EQ(IsAsciiLetter(c), lower || upper);
  }
}

TEST(AsciiCaseTest, TextsAndComparisons) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"users.bbs", "USERS.BBS", true},
      {"Users.Bbs", "uSERS.bBS", true},
      {"USERS.BBS", "USERS.BB", false},
      {"", "", true},
      {"\x84", "\x8E", false},  // a-umlaut and A-umlaut of the code page are different names
      {"[", "{", false},        // 0x5B and 0x7B differ by 32 but are no letters
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameIgnoringCase(c.a, c.b), c.same);
    EXPECT_EQ(SameIgnoringCase(c.a, c.b), UpperCased(c.a) == UpperCased(c.b));
    EXPECT_EQ(SameIgnoringCase(c.a, c.b), LowerCased(c.a) == LowerCased(c.b));
  }
  EXPECT_EQ(UpperCased("y Es\xE4"), "Y ES\xE4");
  EXPECT_EQ(LowerCased("Y ES\xC4"), "y es\xC4");
}

}  // namespace
}  // namespace tagsmith
