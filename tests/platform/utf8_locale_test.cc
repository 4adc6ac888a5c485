#include "platform/utf8_locale.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"
#include "tests/support/fake_environment.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;

TEST(Utf8LocaleTest, EverySpellingOfUtf8AndNothingElse) {
  struct Case {
    const char* locale;
    bool utf8;
  };
  const Case cases[] = {
      {"en_US.UTF-8", true},
      {"en_US.utf8", true},
      {"en_US.utf_8", true},
      {"en_US.Utf-8", true},
      {"en_US.UTF_8", true},
      {"C.UTF-8", true},
      {"C.utf8", true},
      {"de_DE.utf8@euro", true},
      {"UTF-8", true},  // a character set alone, as LC_CTYPE is set by some remote shells
      {"utf8", true},
      {"en_US.U-T-F-8", true},  // the C library ignores every '-' and '_' of a character set
      {"C", false},
      {"POSIX", false},
      {"en_US", false},
      {"en_US.ISO-8859-1", false},
      {"de_DE@euro", false},
      {"en_US.UTF-16", false},
      {"en_US.UTF-8X", false},
      {"utf8_US.ISO-8859-1", false},     // the language part is no character set
      {"en_US.ISO-8859-1@utf8", false},  // nor is the modifier
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(NamesUtf8(c.locale), c.utf8);
    FakeEnvironment environment;
    environment.Set("LANG", c.locale);
    EXPECT_EQ(IsUtf8Locale(environment), c.utf8);
    // The screen paints (and keys are decoded) by the same answer.
    EXPECT_EQ(TerminalSettings::FromEnvironment(environment).painter.utf8, c.utf8);
  }
}

TEST(Utf8LocaleTest, TheFirstSetVariableDecides) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {"", "", "", false},
      {"", "", "en_US.UTF-8", true},
      {"", "", "de_DE.utf8", true},
      {"", "C", "en_US.UTF-8", false},
      {"C.UTF-8", "C", "", true},
      {"POSIX", "en_US.UTF-8", "en_US.UTF-8", false},
      {"", "", "en_US.ISO-8859-1", false},
      {"", "en_US.utf_8", "C", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + c.lcAll + " LC_CTYPE=" + c.lcCtype + " LANG=" + c.lang);
    FakeEnvironment environment;
    environment.Set("LC_ALL", c.lcAll).Set("LC_CTYPE", c.lcCtype).Set("LANG", c.lang);
    EXPECT_EQ(IsUtf8Locale(environment), c.utf8);
    EXPECT_EQ(TerminalSettings::FromEnvironment(environment).painter.utf8, c.utf8);
  }
}

TEST(Utf8LocaleTest, TheLinuxConsoleByTerm) {
  FakeEnvironment environment;
  EXPECT_FALSE(TerminalSettings::FromEnvironment(environment).painter.linuxConsole);
  environment.Set("TERM", "xterm");
  EXPECT_FALSE(TerminalSettings::FromEnvironment(environment).painter.linuxConsole);
  environment.Set("TERM", "linux");
  EXPECT_TRUE(TerminalSettings::FromEnvironment(environment).painter.linuxConsole);
}

}  // namespace
}  // namespace tagsmith
