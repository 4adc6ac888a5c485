#include "app/yes_no.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tagsmith {
namespace {

TEST(YesNo, OnlyYOrYesInAnyCaseIsAYes) {
  struct Case {
    std::string_view answer;
    bool yes;
  };
  const Case cases[] = {
      {"y", true},    {"Y", true},     {"yes", true},   {"YES", true},   {"yEs", true},
      {" y ", true},  {"\tyes", true}, {"yes\r", true}, {"", false},     {"  ", false},
      {"n", false},   {"no", false},   {"ye", false},   {"yess", false}, {"yes sir", false},
      {"y y", false}, {"1", false},    {"ja", false},   {"\xff", false}, {"Yes!", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCommandLineYes(c.answer), c.yes) << "'" << c.answer << "'";
}

TEST(YesNo, AsksWithTheDefaultShownAndReadsOneLine) {
  struct Case {
    std::string input;
    bool yes;
    std::string rest;  // what the question leaves unread
    std::string shown;
  };
  const Case cases[] = {
      {"yes\nmore\n", true, "more\n", "Go on? [y/N] "},
      {"\nyes\n", false, "yes\n", "Go on? [y/N] "},
      {"Y", true, "", "Go on? [y/N] "},
      {"", false, "", "Go on? [y/N] \n"},  // the end of the input: the prompt ends its line
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(AskYesNo("Go on?", in, out), c.yes) << "'" << c.input << "'";
    EXPECT_EQ(out.str(), c.shown) << "'" << c.input << "'";
    std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, c.rest) << "'" << c.input << "'";
  }
}

}  // namespace
}  // namespace tagsmith
