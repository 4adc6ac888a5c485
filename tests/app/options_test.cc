// The option table and its texts, and the program's own options through it: what each accepted
// command line of a pass, --dry-run and --check asks for, and the one line of every usage error.
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith {
namespace {

// The arguments, each quoted, for failure messages.
std::string Join(const std::vector<std::string_view>& args) {
  std::string text;
  // The blank goes before an argument once the text has something in it, and even an empty first
  // argument leaves two quotes there. The arguments -h and -V give '-h' '-V', and an empty one
  // stays visible as ''.
  for (std::string_view arg : args) text += (text.empty() ? "'" : " '") + std::string(arg) + "'";
  return text;
}

// The program's own table.
struct ProgramCase {
  // The views point at string literals in the tables, which live as long as the program, so cases
  // can be copied freely by GoogleTest.
  std::vector<std::string_view> args;
  bool help;
  bool version;
  std::string error;  // empty: accepted
};

// GoogleTest prints a parameter with this operator when a case fails; without it the message would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ProgramCase& c) {
  return out << "args: " << Join(c.args);
}

class ProgramOptions : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOptions, ParseAsTheTableSays) {
  const ProgramCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.error, c.error);
  // The flags are compared for accepted lines alone: after an error the caller has a message to
  // show, and what the options hold by then is not pinned here.
  if (c.error.empty()) {
    EXPECT_EQ(parsed.options.help, c.help);
    EXPECT_EQ(parsed.options.version, c.version);
  }
}

// Names match whole and in exact case: "--hel" is no short form of --help, and "-hV" is not read
// as two letters. Giving -h and -V together sets both, so which one wins is left to the caller. A
// known option with an unwanted value gets its own message, as "--help=yes" does, while
// "--bogus=1" is unknown as a whole. An empty argument is unknown too, and after "--" even a
// second "--" or an empty argument is an error.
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

// Notes the call and returns the empty string, which tells the parser that the value was accepted.
// An absent value leaves the bare name and an empty one leaves a trailing "=", so "ezy=" differs
// from "ezy" in the expected lists.
std::string Record(std::string_view name, std::optional<std::string_view> value) {
  stored.push_back(std::string(name) + (value ? "=" + std::string(*value) : ""));
  return {};
}

// The rows cover the three kinds of value and both forms of name; a short letter of 0 means the
// option has none. Their functions ignore the Options they are given and write to the shared list,
// so a test sees exactly which rows were called, in what order and with what.
const OptionRow kValueTable[] = {
    {"yes", 'y', OptionValue::kNone, "", "a flag",
     [](Options&, std::optional<std::string_view> v) { return Record("yes", v); }},
    {"ezy", 'e', OptionValue::kRequired, "DIR", "a value",
     [](Options&, std::optional<std::string_view> v) { return Record("ezy", v); }},
    {"history", 0, OptionValue::kOptional, "N", "an optional value",
     [](Options&, std::optional<std::string_view> v) { return Record("history", v); }},
    {"level", 0, OptionValue::kRequired, "N", "a checked value",
     [](Options&, std::optional<std::string_view> v) {
       // This row checks its value before it records anything. A text it refuses is returned as
       // the error, which the parser puts behind "option --level: ", and the list stays without an
       // entry.
       unsigned long number = 0;
       std::string wrong = ReadWholeNumber(v.value_or(""), 0, 65535, &number);
       // What is recorded is the number read and not the text typed, which shows that the
       // conversion itself worked.
       return wrong.empty() ? Record("level", std::to_string(number)) : wrong;
     }},
};

// The list is expected beside an error as well, because options ahead of the faulty one have
// already reached their rows by the time it is found.
struct ValueCase {
  std::vector<std::string_view> args;
  std::vector<std::string> stored;
  std::string error;
};

std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
  return out << "args: " << Join(c.args);
}

class ValueOptions : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueOptions, ValuesReachTheirRows) {
  const ValueCase& c = GetParam();
  // The list is shared by the cases, so what an earlier case recorded has to go first.
  stored.clear();
  const ParsedOptions parsed = ParseOptions(c.args, kValueTable);
  EXPECT_EQ(parsed.error, c.error);
  // Vectors compare in order, so a row called twice, too early or with the wrong value fails here.
  EXPECT_EQ(stored, c.stored);
}

// The two kinds of value differ in what they take from the next argument. A required value takes
// "--yes" and even "--" as its text; an optional one leaves both alone, so "--history -y" is two
// options and "--history --" ends the options. A missing value is reported under the spelling
// used, -e and not --ezy. Once --history has its 3, a following 4 belongs to nothing and is
// unknown. For --level, 65535 is the last number taken and 65536 the first refused.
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

// Both limits belong to the range, and the text has to be digits from end to end.
TEST(WholeNumber, LimitsAndOverflow) {
  struct Case {
    std::string_view text;
    unsigned long low, high;
    bool good;
    unsigned long number;
  };
  // The first row has a range of one number. "007" reads as decimal 7, leading zeros being
  // allowed. The two long texts are the largest value of a 64-bit unsigned long and the next one
  // up: the second has to be refused as an overflow and not wrap to 0, which would lie within the
  // range. A plus sign and a leading blank are refused, though strtoul would accept them.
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
    // A value that no row expects, so the check below can tell an untouched output from one that
    // was written.
    unsigned long number = 12345;
    const std::string wrong = ReadWholeNumber(c.text, c.low, c.high, &number);
    EXPECT_EQ(wrong.empty(), c.good) << "'" << c.text << "' in " << c.low << ".." << c.high;
    // A refused text must leave the caller's number as it was.
    EXPECT_EQ(number, c.good ? c.number : 12345) << "'" << c.text << "'";
  }
}

TEST(OptionTexts, UsageLineAndHelpFollowTheTable) {
  EXPECT_EQ(UsageErrorLine("unknown argument '-x'"),
            "tagsmith: unknown argument '-x'; try 'tagsmith --help'\n");
  // The longest name here is "--history [N]", and the help texts start two blanks after it. Rows
  // without a short letter are indented by its width, so the long names line up. Brackets mark a
  // value that may be left out.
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
  // A row added to the program's table is covered here without a change to the test.
  for (const OptionRow& row : OptionTable())
    EXPECT_NE(programHelp.find("--" + std::string(row.longName)), std::string::npos)
        << row.longName;
  EXPECT_EQ(VersionLine(), "tagsmith 1.00\n");
}

// Every line of a line-wrapped table's text.
std::vector<std::string> Lines(const std::string& text) {
  // A final newline ends the last line and does not add an empty one, and a last line without a
  // newline is still returned.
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
  // The help column follows from "--add FLAG" and starts after 18 characters; the long name is
  // left out of that reckoning, or it would push the column far to the right. The first help line
  // takes 60 characters more and ends at 78; the next word, "with", would carry it to 83, so it
  // moves down.
  const std::string help = HelpText(wide);
  // The introduction comes before the options, so just the end of the text is compared.
  EXPECT_TRUE(help.ends_with(
      "\nOptions:\n"
      "      --add FLAG  a help text long enough to need two lines in the usage text,\n"
      "                  with its words kept whole and nothing past column 79\n"
      "      --a-very-long-option-name YYYYMMDD\n"
      "                  its help below it\n"))
      << help;
  // The program's own text, introduction and options, in an 80-column terminal.
  for (const std::string& line : Lines(HelpText())) {
    // size() counts bytes, which equal columns as long as the help is plain ASCII.
    EXPECT_LE(line.size(), 79u) << line;
  }
}

// The options of a pass, --dry-run and --check.

// What an accepted command line asks for, in a form a failure prints whole.
struct Request {
  // Plain numbers stand in for the program's enumerations. Operation is 1 to add, 2 to remove and
  // 3 to invert; condition is 1 for a level, 2 for a birth date and 3 for a group. 0 in either
  // means none, so Request{} is a command line that asks for no pass.
  int operation = 0;
  char flagSet = 0;
  int flagNumber = 0;
  int condition = 0;
  unsigned minSecurity = 0;
  std::string birthDateText;
  char groupLetter = 0;
  std::vector<FlagChoice> moreFlags;
  MoreConditions more;
  std::string ezy = "-";  // "-": not given
  bool dryRun = false;
  bool check = false;
  // The defaulted comparison takes in a new member by itself, whereas the printing operator and
  // RequestOf list theirs by hand and have to be extended with it.
  bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Request& r) {
  // An absent letter is 0, which would put a null character into the message, so a dash is printed
  // instead.
  out << "operation " << r.operation << " flag " << (r.flagSet ? r.flagSet : '-') << r.flagNumber
      << " condition " << r.condition << " level " << r.minSecurity << " born-by '"
      << r.birthDateText << "' group " << (r.groupLetter ? r.groupLetter : '-');
  for (const FlagChoice& f : r.moreFlags)
    out << " and operation " << static_cast<int>(f.operation) << " flag " << f.set << f.number;
  const MoreConditions& m = r.more;
  // The two levels are optional and 0 is a valid level, so they are printed when set and not when
  // nonzero.
  if (m.minLevel) out << " more level " << *m.minLevel;
  if (m.maxLevel) out << " max-level " << *m.maxLevel;
  // Hex shows the flag masks in a readable form, but it sticks to the stream: without the dec at
  // the end, later numbers in the same message would be printed in hex too.
  out << " more born-by '" << m.bornBy << "' born-after '" << m.bornAfter << "' groups '"
      << m.groups << "' has " << std::hex << m.has << " lacks " << m.lacks << std::dec;
  out << " ezy '" << r.ezy << "'" << (r.dryRun ? " dry-run" : "") << (r.check ? " check" : "");
  return out;
}

// Flattens parsed options into the comparable form.
Request RequestOf(const Options& o) {
  const FlagRequest& r = o.request;
  // The values are matched to the members by position, so their order must be that of Request's
  // declaration. The casts are needed because braces refuse narrowing conversions. Set and group
  // are empty when not given, and the test for that comes before the first character is read.
  return {static_cast<int>(r.operation),
          r.flagSet.empty() ? '\0' : r.flagSet[0],
          static_cast<int>(r.flagNumber),
          static_cast<int>(r.condition),
          static_cast<unsigned>(r.minSecurity),
          r.birthDateText,
          r.groupLetter.empty() ? '\0' : r.groupLetter[0],
          r.moreFlags,
          r.more,
          o.ezy.value_or("-"),
          o.dryRun,
          o.check};
}

// The request is the complete result expected, with defaults wherever the arguments say nothing.
struct AcceptedCase {
  std::vector<std::string_view> args;
  Request request;
};

std::ostream& operator<<(std::ostream& out, const AcceptedCase& c) {
  return out << "args: " << Join(c.args);
}

class AcceptedPass : public ::testing::TestWithParam<AcceptedCase> {};

// An option that leaks into a member it should not touch fails as well, because the whole request
// is compared and not just the parts a row names.
TEST_P(AcceptedPass, AsksForWhatTheArgumentsSay) {
  const ParsedOptions parsed = ParseOptions(GetParam().args);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(RequestOf(parsed.options), GetParam().request);
}

// The base of most rows: one flag change without a condition. The helpers below take a request by
// value and return it changed, so they nest, as in WithLevel(Pass(1, 'B', 3), 5), and leave no
// state behind.
Request Pass(int operation, char set, int number) {
  Request r;
  r.operation = operation;
  r.flagSet = set;
  r.flagNumber = number;
  return r;
}
// Sets the kind of condition together with its value. This and the next two fill the request's
// single own condition, so nesting two of them would overwrite the kind; a second condition goes
// through WithMore.
Request WithLevel(Request r, unsigned level) {
  r.condition = 1;
  r.minSecurity = level;
  return r;
}
// The date stays text, as typed, and is not turned into a number.
Request WithDate(Request r, std::string date) {
  r.condition = 2;
  r.birthDateText = std::move(date);
  return r;
}
// The letter expected is a capital, whichever case was typed.
Request WithGroup(Request r, char letter) {
  r.condition = 3;
  r.groupLetter = letter;
  return r;
}
// An empty path counts as given and differs from the "-" of a line without --ezy.
Request WithEzy(Request r, std::string ezy) {
  r.ezy = std::move(ezy);
  return r;
}
Request DryRun(Request r) {
  r.dryRun = true;
  return r;
}
Request Check(Request r) {
  r.check = true;
  return r;
}
// The command line's further conditions, as `change` sets them.
Request WithMore(Request r, void (*change)(MoreConditions&)) {
  // A plain function pointer is enough, because the lambdas in the table capture nothing; it lets
  // a row set just the members it needs.
  change(r.more);
  return r;
}
// Holds the flag changes after the first, in the order typed; the first is in the request itself.
Request WithFlags(Request r, std::vector<FlagChoice> flags) {
  r.moreFlags = std::move(flags);
  return r;
}
// The bit of flag `number` of set `set` among the four flag bytes.
uint32_t Bit(char set, int number) {
  // Gives a mask with the flag's place in the four bytes taken together, so masks of several flags
  // can be joined with |, whatever their sets.
  return FlagBytesBit(MakeFlagBit(set, number));
}

// Whichever of --level, --born-by and --group comes first becomes the request's own condition, and
// later ones go to the further conditions: "--level 5 --group A" keeps the level as its own, while
// "--group A --group b --group Z" keeps A and passes on "BZ". --max-level, --born-after, --has and
// --lacks go to the further ones even when they stand alone, so the own condition stays 0. Both
// 2000 and 1996 have a February 29. Repeating --dry-run is harmless, unlike the options that take
// a single value.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedPass,
    ::testing::Values(
        // The three operations, flag sets in either case, every set and the ends of the numbers.
        AcceptedCase{{"--add", "B3"}, Pass(1, 'B', 3)},
        AcceptedCase{{"--remove", "b3"}, Pass(2, 'B', 3)},
        AcceptedCase{{"--invert=a1"}, Pass(3, 'A', 1)},
        AcceptedCase{{"--add", "C8"}, Pass(1, 'C', 8)},
        AcceptedCase{{"--add", "d5"}, Pass(1, 'D', 5)},
        // One condition each, before or after the operation.
        AcceptedCase{{"--add", "B3", "--level", "20000"}, WithLevel(Pass(1, 'B', 3), 20000)},
        AcceptedCase{{"--level", "0", "--add", "B3"}, WithLevel(Pass(1, 'B', 3), 0)},
        AcceptedCase{{"--add", "B3", "--level=65535"}, WithLevel(Pass(1, 'B', 3), 65535)},
        AcceptedCase{{"--add", "B3", "--level", "00100"}, WithLevel(Pass(1, 'B', 3), 100)},
        AcceptedCase{{"--remove", "A2", "--born-by", "19700101"},
                     WithDate(Pass(2, 'A', 2), "19700101")},
        // A date of the calendar: the leap days of leap years.
        AcceptedCase{{"--remove", "A2", "--born-by", "20000229"},
                     WithDate(Pass(2, 'A', 2), "20000229")},
        AcceptedCase{{"--remove", "A2", "--born-by", "19960229"},
                     WithDate(Pass(2, 'A', 2), "19960229")},
        AcceptedCase{{"--invert", "C4", "--group", "c"}, WithGroup(Pass(3, 'C', 4), 'C')},
        AcceptedCase{{"--invert", "C4", "--group=Z"}, WithGroup(Pass(3, 'C', 4), 'Z')},
        // Several flag changes, the first the request's own; a list or the options repeated.
        AcceptedCase{{"--add", "A1,a2", "--remove", "B3", "--invert", "D8"},
                     WithFlags(Pass(1, 'A', 1), {{'A', 2, Operation::kAdd},
                                                 {'B', 3, Operation::kRemove},
                                                 {'D', 8, Operation::kInvert}})},
        AcceptedCase{{"--invert", "C1", "--level", "5", "--invert", "c2"},
                     WithFlags(WithLevel(Pass(3, 'C', 1), 5), {{'C', 2, Operation::kInvert}})},
        // Several conditions, all of which hold: the first of the screen's kinds is the
        // request's own, the others are the command line's more.
        AcceptedCase{
            {"--add", "B3", "--level", "5", "--group", "A"},
            WithMore(WithLevel(Pass(1, 'B', 3), 5), [](MoreConditions& m) { m.groups = "A"; })},
        AcceptedCase{
            {"--add", "B3", "--group", "A", "--group", "b", "--group", "Z"},
            WithMore(WithGroup(Pass(1, 'B', 3), 'A'), [](MoreConditions& m) { m.groups = "BZ"; })},
        AcceptedCase{{"--add", "B3", "--born-by", "19700101", "--level", "5"},
                     WithMore(WithDate(Pass(1, 'B', 3), "19700101"),
                              [](MoreConditions& m) { m.minLevel = 5; })},
        AcceptedCase{{"--add", "B3", "--max-level", "100", "--born-after", "19600229"},
                     WithMore(Pass(1, 'B', 3),
                              [](MoreConditions& m) {
                                // Neither option is of a kind the request itself can hold, so its
                                // own condition stays none.
                                m.maxLevel = 100;
                                m.bornAfter = "19600229";
                              })},
        AcceptedCase{{"--add", "B3", "--group", "C", "--born-by", "19991231", "--max-level", "0"},
                     WithMore(WithGroup(Pass(1, 'B', 3), 'C'),
                              [](MoreConditions& m) {
                                // The group came first and is the request's own, which moves the
                                // birth date here.
                                m.bornBy = "19991231";
                                // A limit of 0 is a real condition, distinct from having no upper
                                // level.
                                m.maxLevel = 0;
                              })},
        AcceptedCase{{"--has", "A1,b2", "--lacks", "C3", "--add", "B3", "--has", "D8"},
                     WithMore(Pass(1, 'B', 3),
                              [](MoreConditions& m) {
                                // The two --has options add up, and they stand on both sides of
                                // --add: the place of a condition does not matter.
                                m.has = Bit('A', 1) | Bit('B', 2) | Bit('D', 8);
                                m.lacks = Bit('C', 3);
                              })},
        // A flag the pass changes may be a condition too.
        AcceptedCase{{"--remove", "B3", "--has", "B3"},
                     WithMore(Pass(2, 'B', 3), [](MoreConditions& m) { m.has = Bit('B', 3); })},
        // Where the user base is, the dry run and the check.
        AcceptedCase{{"--ezy", "C:\\EZY", "--add", "B3"}, WithEzy(Pass(1, 'B', 3), "C:\\EZY")},
        AcceptedCase{{"--ezy="}, WithEzy(Request{}, "")},
        AcceptedCase{{"--add", "B3", "--dry-run"}, DryRun(Pass(1, 'B', 3))},
        AcceptedCase{{"--dry-run"}, DryRun(Request{})},
        AcceptedCase{{"--dry-run", "--dry-run", "--ezy", "D:\\BBS"},
                     DryRun(WithEzy(Request{}, "D:\\BBS"))},
        AcceptedCase{{"--check"}, Check(Request{})},
        AcceptedCase{{"--check", "--ezy", "C:\\EZY"}, Check(WithEzy(Request{}, "C:\\EZY"))}));

// Holds the bare message, so the test can check the parser's text and the finished line
// separately.
struct UsageCase {
  std::vector<std::string_view> args;
  std::string error;  // the line without "tagsmith: " and the pointer to --help
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) {
  return out << "args: " << Join(c.args);
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, NamesTheOptionAndWhatIsWrong) {
  const UsageCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.error, c.error);
  // One line with the pointer to --help.
  const std::string line = UsageErrorLine(parsed.error);
  EXPECT_EQ(line, "tagsmith: " + c.error + "; try 'tagsmith --help'\n");
  // The first newline being the last character proves two things at once: the line is ended, and
  // nothing from the arguments has broken it in two.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// Set, number and form are told apart: "z1" has a letter outside A to D, "B10" a wrong number, and
// "3B" no letter in front. Wrong text is quoted as typed, but a repeated flag or group is named in
// capitals. --has and --lacks share one check for repeats. 1900 is divisible by 100 but not by
// 400, so it has no February 29. A missing operation can be judged after the last argument alone,
// since conditions may come before it; the first condition is then named. Two options that exclude
// each other give the same message in either order.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageError,
    ::testing::Values(
        UsageCase{{"--ad", "B3"}, "unknown argument '--ad'"},
        UsageCase{{"--add", "B3", "--lvl", "5"}, "unknown argument '--lvl'"},
        UsageCase{{"--add", "B3", "20000"}, "unknown argument '20000'"},
        // A flag named twice, by one option or two.
        UsageCase{{"--add", "B3", "--remove", "B3"}, "option --remove: flag B3 is named twice"},
        UsageCase{{"--add", "B3", "--invert", "b3"}, "option --invert: flag B3 is named twice"},
        UsageCase{{"--add", "A1,A2,A1"}, "option --add: flag A1 is named twice"},
        UsageCase{{"--add", "A1,"},
                  "option --add: '' is not a flag: a flag set A-D and a flag number 1-8, such as "
                  "B3"},
        UsageCase{{"--add", "A1,E2"}, "option --add: flag set 'E' is not one of A to D"},
        UsageCase{{"--add", "B3", "--has", "A1", "--lacks", "a1"},
                  "option --lacks: flag A1 is named twice in --has and --lacks"},
        UsageCase{{"--add", "B3", "--has", "A1,A1"},
                  "option --has: flag A1 is named twice in --has and --lacks"},
        UsageCase{{"--add", "B3", "--has", "A9"},
                  "option --has: flag number '9' of 'A9' is not one of 1 to 8"},
        // A condition of one kind twice; the groups may repeat, each group once.
        UsageCase{{"--add", "B3", "--level", "5", "--level", "6"}, "option --level: given twice"},
        UsageCase{{"--add", "B3", "--group", "A", "--level", "5", "--level", "6"},
                  "option --level: given twice"},
        UsageCase{{"--add", "B3", "--max-level", "5", "--max-level", "6"},
                  "option --max-level: given twice"},
        UsageCase{{"--add", "B3", "--born-by", "19700101", "--born-by", "19800101"},
                  "option --born-by: given twice"},
        UsageCase{{"--add", "B3", "--level", "1", "--born-by", "19700101", "--born-by", "19800101"},
                  "option --born-by: given twice"},
        UsageCase{{"--add", "B3", "--born-after", "19700101", "--born-after", "19800101"},
                  "option --born-after: given twice"},
        UsageCase{{"--add", "B3", "--group", "A", "--group", "a"},
                  "option --group: group A is given twice"},
        UsageCase{{"--add", "B3", "--level", "1", "--group", "Q", "--group", "q"},
                  "option --group: group Q is given twice"},
        UsageCase{{"--add", "B3", "--max-level", "65536"},
                  "option --max-level: '65536' is not a whole number from 0 to 65535"},
        // A date of 8 digits that is no day of the calendar.
        UsageCase{{"--add", "B3", "--born-by", "19801332"},
                  "option --born-by: '19801332' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-by", "19700230"},
                  "option --born-by: '19700230' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-by", "19000229"},
                  "option --born-by: '19000229' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-after", "19700431"},
                  "option --born-after: '19700431' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-after", "19700001"},
                  "option --born-after: '19700001' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-by", "19700100"},
                  "option --born-by: '19700100' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-by", "00000101"},
                  "option --born-by: '00000101' is not a date of the calendar (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-after", "2000-1-1"},
                  "option --born-after: '2000-1-1' is not a date of 8 digits (YYYYMMDD)"},
        // A condition without an operation.
        UsageCase{{"--level", "5"}, "option --level needs one of --add, --remove and --invert"},
        UsageCase{{"--born-by", "19700101", "--dry-run"},
                  "option --born-by needs one of --add, --remove and --invert"},
        UsageCase{{"--group", "a"}, "option --group needs one of --add, --remove and --invert"},
        UsageCase{{"--max-level", "5"},
                  "option --max-level needs one of --add, --remove and --invert"},
        UsageCase{{"--born-after", "19700101"},
                  "option --born-after needs one of --add, --remove and --invert"},
        UsageCase{{"--has", "A1", "--lacks", "A2", "--dry-run"},
                  "option --has needs one of --add, --remove and --invert"},
        UsageCase{{"--lacks", "A2"}, "option --lacks needs one of --add, --remove and --invert"},
        // The flag: its set, its number, its form.
        UsageCase{{"--add", "E3"}, "option --add: flag set 'E' is not one of A to D"},
        UsageCase{{"--remove", "z1"}, "option --remove: flag set 'z' is not one of A to D"},
        UsageCase{{"--add", "B9"}, "option --add: flag number '9' of 'B9' is not one of 1 to 8"},
        UsageCase{{"--add", "B0"}, "option --add: flag number '0' of 'B0' is not one of 1 to 8"},
        UsageCase{{"--add", "B10"}, "option --add: flag number '10' of 'B10' is not one of 1 to 8"},
        UsageCase{{"--add", "B"}, "option --add: flag number '' of 'B' is not one of 1 to 8"},
        UsageCase{{"--add", "B 3"}, "option --add: flag number ' 3' of 'B 3' is not one of 1 to 8"},
        UsageCase{{"--add", "3B"},
                  "option --add: '3B' is not a flag: a flag set A-D and a flag number 1-8, such as "
                  "B3"},
        UsageCase{
            {"--add="},
            "option --add: '' is not a flag: a flag set A-D and a flag number 1-8, such as B3"},
        UsageCase{{"--add"}, "option --add needs a value (FLAG)"},
        // The level: whole, 0 to 65535.
        UsageCase{{"--add", "B3", "--level", "65536"},
                  "option --level: '65536' is not a whole number from 0 to 65535"},
        UsageCase{{"--add", "B3", "--level", "-1"},
                  "option --level: '-1' is not a whole number from 0 to 65535"},
        UsageCase{{"--add", "B3", "--level", "100.5"},
                  "option --level: '100.5' is not a whole number from 0 to 65535"},
        UsageCase{{"--add", "B3", "--level", "1e3"},
                  "option --level: '1e3' is not a whole number from 0 to 65535"},
        UsageCase{{"--add", "B3", "--level="},
                  "option --level: '' is not a whole number from 0 to 65535"},
        UsageCase{{"--add", "B3", "--level"}, "option --level needs a value (N)"},
        // The date: 8 digits.
        UsageCase{{"--add", "B3", "--born-by", "1970011"},
                  "option --born-by: '1970011' is not a date of 8 digits (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-by", "197001011"},
                  "option --born-by: '197001011' is not a date of 8 digits (YYYYMMDD)"},
        UsageCase{{"--add", "B3", "--born-by", "1970-1-1"},
                  "option --born-by: '1970-1-1' is not a date of 8 digits (YYYYMMDD)"},
        // The group: one letter.
        UsageCase{{"--add", "B3", "--group", "AB"},
                  "option --group: 'AB' is not one letter A to Z"},
        UsageCase{{"--add", "B3", "--group", "1"}, "option --group: '1' is not one letter A to Z"},
        UsageCase{{"--add", "B3", "--group", ""}, "option --group: '' is not one letter A to Z"},
        // --ezy once; --check alone.
        UsageCase{{"--ezy", "C:\\A", "--ezy", "C:\\B"}, "option --ezy: given twice"},
        UsageCase{{"--check", "--add", "B3"},
                  "option --check cannot be combined with a pass (--add, --remove, --invert)"},
        UsageCase{{"--check", "--dry-run"},
                  "option --check cannot be combined with --dry-run: it writes nothing anyway"},
        UsageCase{{"--dry-run=yes"}, "option --dry-run takes no value: '--dry-run=yes'"},
        // The journal's commands go without a pass, and an undo has no dry run.
        UsageCase{{"--undo", "--dry-run"}, "option --dry-run cannot be combined with --undo"},
        UsageCase{{"--dry-run", "--undo=3"}, "option --dry-run cannot be combined with --undo"},
        UsageCase{{"--add", "B3", "--undo"},
                  "option --undo cannot be combined with a pass (--add, --remove, --invert)"},
        UsageCase{{"--history", "--invert", "A1"},
                  "option --history cannot be combined with a pass (--add, --remove, --invert)"},
        UsageCase{{"--check", "--history"}, "option --check cannot be combined with --history"},
        // --list lists a pass or a pass of the journal; --quiet quiets a pass or an undo.
        UsageCase{{"--list"},
                  "option --list goes with a pass (--add, --remove, --invert) or --history N"},
        UsageCase{{"--history", "--list"},
                  "option --list goes with a pass (--add, --remove, --invert) or --history N"},
        UsageCase{{"--quiet"},
                  "option --quiet goes with a pass (--add, --remove, --invert) or --undo"},
        UsageCase{{"--check", "--quiet"}, "option --quiet cannot be combined with --check"},
        UsageCase{{"--history", "2", "--quiet"},
                  "option --quiet cannot be combined with --history"},
        UsageCase{{"--undo", "--list"}, "option --list cannot be combined with --undo"},
        UsageCase{{"--add", "B3", "--list", "--quiet"},
                  "option --quiet cannot be combined with --list"},
        // An argument's control characters are shown as codes: the error stays one line and
        // cannot act on the terminal.
        UsageCase{{"--add", "B\n3"},
                  "option --add: flag number '\\x0a3' of 'B\\x0a3' is not one of 1 to 8"},
        UsageCase{{"--\x1b[2J"}, "unknown argument '--\\x1b[2J'"},
        UsageCase{{"--group", "\x7f"}, "option --group: '\\x7f' is not one letter A to Z"}));

}  // namespace
}  // namespace tagsmith
