// Texts from files, folder names and journals as they are printed: nothing in them acts on a
// terminal, whatever the output's encoding, and everything that can be shown is shown as it is.
#include "base/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tagsmith::testing {
namespace {

TEST(VisibleTextTest, ControlsAndBytesOfNoCharacterAreEscapedByEncoding) {
  struct Case {
    const char* what;
    std::string text;
    std::string inUtf8;
    std::string inAscii;
  };
  const Case cases[] = {
      {"plain DOS path", "C:\\EZY\\USERS.BBS", "C:\\EZY\\USERS.BBS", "C:\\EZY\\USERS.BBS"},
      {"escape sequence", "a\x1b]2;owned\x07z", "a\\x1b]2;owned\\x07z", "a\\x1b]2;owned\\x07z"},
      {"line end and delete", "x\ny\r\x7f", "x\\x0ay\\x0d\\x7f", "x\\x0ay\\x0d\\x7f"},
      {"a letter of UTF-8", "K\xc3\xb6ln", "K\xc3\xb6ln", "K\\xc3\\xb6ln"},
      {"CSI as a C1 control",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
      {"CSI as a lone byte",
       "\x9b"
       "2J",
       "\\x9b2J", "\\x9b2J"},
      {"a code page 437 byte", "\x81", "\\x81", "\\x81"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"a character cut short", "ab\xe2\x82", "ab\\xe2\\x82", "ab\\xe2\\x82"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
      {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\xf0\\x9f\\x98\\x80"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibleText(c.text, true), c.inUtf8) << c.what;
    EXPECT_EQ(VisibleText(c.text, false), c.inAscii) << c.what;
    // Whatever came in, what goes out is printable ASCII or well-formed characters.
    for (const char ch : VisibleText(c.text, false)) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << c.what;
  }
}

}  // namespace
}  // namespace tagsmith::testing
