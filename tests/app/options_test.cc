#include "app/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith {
namespace {

std::string Join(const std::vector<std::string_view>& args) {
  std::string text;
  for (std::string_view arg : args) text += (text.empty() ? "" : " ") + std::string(arg);
  return text;
}

// The program's own table.
struct ProgramCase {
  std::vector<std::string_view> args;
  bool help;
  bool version;
  std::string error;  // empty: accepted
};

std::ostream& operator<<(std::ostream& out, const ProgramCase& c) {
  return out << "args: [" << Join(c.args) << "]";
}

class ProgramOptions : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOptions, ParseAsTheTableSays) {
  const ProgramCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.error, c.error);
  if (c.error.empty()) {
    EXPECT_EQ(parsed.options.help, c.help);
    EXPECT_EQ(parsed.options.version, c.version);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramOptions,
    ::testing::Values(
        ProgramCase{{}, false, false, ""}, ProgramCase{{"--help"}, true, false, ""},
        ProgramCase{{"-h"}, true, false, ""}, ProgramCase{{"--version"}, false, true, ""},
        ProgramCase{{"-V"}, false, true, ""}, ProgramCase{{"-h", "-V"}, true, true, ""},
        // Anything else is named, whole, as the sysop typed it.
        ProgramCase{{"--bogus"}, false, false, "unknown argument '--bogus'"},
        ProgramCase{{"-x"}, false, false, "unknown argument '-x'"},
        ProgramCase{{"-v"}, false, false, "unknown argument '-v'"},
        ProgramCase{{"-H"}, false, false, "unknown argument '-H'"},
        ProgramCase{{"--HELP"}, false, false, "unknown argument '--HELP'"},
        ProgramCase{{"--hel"}, false, false, "unknown argument '--hel'"},
        ProgramCase{{"-hV"}, false, false, "unknown argument '-hV'"},
        ProgramCase{{"help"}, false, false, "unknown argument 'help'"},
        ProgramCase{{"-"}, false, false, "unknown argument '-'"},
        // "--" ends the options; the program takes no other arguments, so nothing follows it.
        ProgramCase{{"--"}, false, false, ""}, ProgramCase{{"-h", "--"}, true, false, ""},
        ProgramCase{
            {"--", "-h"}, false, false, "argument '-h' after '--': the program takes options only"},
        ProgramCase{
            {"--", "--"}, false, false, "argument '--' after '--': the program takes options only"},
        ProgramCase{{"-V", "--", ""},
                    false,
                    false,
                    "argument '' after '--': the program takes options only"},
        ProgramCase{{"---"}, false, false, "unknown argument '---'"},
        ProgramCase{{""}, false, false, "unknown argument ''"},
        ProgramCase{{"--=x"}, false, false, "unknown argument '--=x'"},
        ProgramCase{{"--bogus=1"}, false, false, "unknown argument '--bogus=1'"},
        ProgramCase{{"--help=yes"}, false, false, "option --help takes no value: '--help=yes'"},
        // The first fault is the one named, even after a good option.
        ProgramCase{{"--help", "C:\\EZY"}, false, false, "unknown argument 'C:\\EZY'"},
        ProgramCase{{"-x", "--y"}, false, false, "unknown argument '-x'"}));

// Options with values, through a table of the test's own: what each `store` was given.
std::vector<std::string> stored;

std::string Record(std::string_view name, std::optional<std::string_view> value) {
  stored.push_back(std::string(name) + (value ? "=" + std::string(*value) : ""));
  return {};
}

const OptionRow kValueTable[] = {
    {"yes", 'y', OptionValue::kNone, "", "a flag",
     [](Options&, std::optional<std::string_view> v) { return Record("yes", v); }},
    {"ezy", 'e', OptionValue::kRequired, "DIR", "a value",
     [](Options&, std::optional<std::string_view> v) { return Record("ezy", v); }},
    {"history", 0, OptionValue::kOptional, "N", "an optional value",
     [](Options&, std::optional<std::string_view> v) { return Record("history", v); }},
    {"level", 0, OptionValue::kRequired, "N", "a checked value",
     [](Options&, std::optional<std::string_view> v) {
       unsigned long number = 0;
       std::string wrong = ReadWholeNumber(v.value_or(""), 0, 65535, &number);
       return wrong.empty() ? Record("level", std::to_string(number)) : wrong;
     }},
};

struct ValueCase {
  std::vector<std::string_view> args;
  std::vector<std::string> stored;
  std::string error;
};

std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
  return out << "args: [" << Join(c.args) << "]";
}

class ValueOptions : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueOptions, ValuesReachTheirRows) {
  const ValueCase& c = GetParam();
  stored.clear();
  const ParsedOptions parsed = ParseOptions(c.args, kValueTable);
  EXPECT_EQ(parsed.error, c.error);
  EXPECT_EQ(stored, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueOptions,
    ::testing::Values(
        ValueCase{{"--yes", "-y"}, {"yes", "yes"}, ""},
        ValueCase{{"--ezy", "C:\\EZY"}, {"ezy=C:\\EZY"}, ""},
        ValueCase{{"--ezy=C:\\EZY"}, {"ezy=C:\\EZY"}, ""},
        ValueCase{{"-e", "D:\\BBS"}, {"ezy=D:\\BBS"}, ""},
        // A required value is the next argument whatever it looks like, even empty.
        ValueCase{{"--ezy", "--yes"}, {"ezy=--yes"}, ""}, ValueCase{{"--ezy", ""}, {"ezy="}, ""},
        ValueCase{{"--ezy="}, {"ezy="}, ""},
        ValueCase{{"--ezy"}, {}, "option --ezy needs a value (DIR)"},
        ValueCase{{"--yes", "-e"}, {"yes"}, "option -e needs a value (DIR)"},
        ValueCase{{"--ezy", "--"}, {"ezy=--"}, ""},
        // An optional value: after '=', or the next argument unless it starts with '-'.
        ValueCase{{"--history"}, {"history"}, ""}, ValueCase{{"--history", "3"}, {"history=3"}, ""},
        ValueCase{{"--history=3"}, {"history=3"}, ""},
        ValueCase{{"--history", "--yes"}, {"history", "yes"}, ""},
        ValueCase{{"--history", "-y"}, {"history", "yes"}, ""},
        ValueCase{{"--history", "--"}, {"history"}, ""},
        ValueCase{{"--history", "--", "3"},
                  {"history"},
                  "argument '3' after '--': the program takes options only"},
        ValueCase{{"--history", "3", "4"}, {"history=3"}, "unknown argument '4'"},
        // A value its row refuses is named with the option.
        ValueCase{{"--level", "20000"}, {"level=20000"}, ""},
        ValueCase{{"--level=0"}, {"level=0"}, ""},
        ValueCase{{"--level", "65535"}, {"level=65535"}, ""},
        ValueCase{
            {"--level", "65536"}, {}, "option --level: '65536' is not a number from 0 to 65535"},
        ValueCase{{"--level", "-1"}, {}, "option --level: '-1' is not a number from 0 to 65535"},
        ValueCase{{"--level", "1x"}, {}, "option --level: '1x' is not a number from 0 to 65535"},
        ValueCase{{"--level="}, {}, "option --level: '' is not a number from 0 to 65535"},
        ValueCase{{"--level", "99999999999999999999999"},
                  {},
                  "option --level: '99999999999999999999999' is not a number from 0 to 65535"},
        ValueCase{{"--yes=1"}, {}, "option --yes takes no value: '--yes=1'"}));

TEST(WholeNumber, LimitsAndOverflow) {
  struct Case {
    std::string_view text;
    unsigned long low, high;
    bool good;
    unsigned long number;
  };
  const Case cases[] = {
      {"0", 0, 0, true, 0},
      {"7", 0, 5, false, 0},
      {"5", 0, 5, true, 5},
      {"007", 1, 9, true, 7},
      {"0", 1, 9, false, 0},
      {"18446744073709551615", 0, ~0UL, true, ~0UL},
      {"18446744073709551616", 0, ~0UL, false, 0},
      {"+1", 0, 9, false, 0},
      {" 1", 0, 9, false, 0},
  };
  for (const Case& c : cases) {
    unsigned long number = 12345;
    const std::string wrong = ReadWholeNumber(c.text, c.low, c.high, &number);
    EXPECT_EQ(wrong.empty(), c.good) << "'" << c.text << "' in " << c.low << ".." << c.high;
    EXPECT_EQ(number, c.good ? c.number : 12345) << "'" << c.text << "'";
  }
}

TEST(OptionTexts, UsageLineAndHelpFollowTheTable) {
  EXPECT_EQ(UsageErrorLine("unknown argument '-x'"),
            "tagsmith: unknown argument '-x'; try 'tagsmith --help'\n");
  const std::string help = HelpText(kValueTable);
  // The option lines, aligned on the longest name.
  EXPECT_TRUE(
      help.ends_with("\nOptions:\n"
                     "  -y, --yes          a flag\n"
                     "  -e, --ezy DIR      a value\n"
                     "      --history [N]  an optional value\n"
                     "      --level N      a checked value\n"))
      << help;
  // Every row of the program's own table is in its help.
  const std::string programHelp = HelpText();
  for (const OptionRow& row : OptionTable())
    EXPECT_NE(programHelp.find("--" + std::string(row.longName)), std::string::npos)
        << row.longName;
  EXPECT_EQ(VersionLine(), "tagsmith 1.00\n");
}

// Every line of a line-wrapped table's text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OptionTexts, HelpFitsEightyColumns) {
  // Help wider than its column wraps at blanks under itself; a name too long for the column has
  // its help below it.
  const OptionRow wide[] = {
      {"add", 0, OptionValue::kRequired, "FLAG",
       "a help text long enough to need two lines in the usage text, with its words kept whole "
       "and nothing past column 79",
       kValueTable[1].store},
      {"a-very-long-option-name", 0, OptionValue::kRequired, "YYYYMMDD", "its help below it",
       kValueTable[1].store},
  };
  const std::string help = HelpText(wide);
  EXPECT_TRUE(help.ends_with(
      "\nOptions:\n"
      "      --add FLAG  a help text long enough to need two lines in the usage text,\n"
      "                  with its words kept whole and nothing past column 79\n"
      "      --a-very-long-option-name YYYYMMDD\n"
      "                  its help below it\n"))
      << help;
  // The program's own text, introduction and options, in an 80-column terminal.
  for (const std::string& line : Lines(HelpText())) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}

}  // namespace
}  // namespace tagsmith
