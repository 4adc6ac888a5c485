#include "app/options.h"

#include <algorithm>
#include <array>

#include "base/ascii_case.h"
#include "base/visible_text.h"

namespace tagsmith {

namespace {

// --history and --undo: the command, and the pass number when one is given.
template <bool Options::*command, uint64_t Options::*number>
std::string StorePassNumber(Options& options, std::optional<std::string_view> value) {
  options.*command = true;
  if (!value) return {};
  unsigned long parsed = 0;
  if (std::string wrong = ReadWholeNumber(*value, 1, 999999999, &parsed); !wrong.empty())
    return wrong;
  options.*number = parsed;
  return {};
}

// Reads `text` as one flag, "B3": a flag set A-D in either case and a flag number 1-8. What is
// wrong with it, or an empty text.
std::string ReadFlag(std::string_view text, char* set, int* number) {
  if (text.empty() || !IsAsciiLetter(text[0]))
    return QuotedArgument(text) +
           " is not a flag: a flag set A-D and a flag number 1-8, such as B3";
  *set = UpperAscii(text[0]);
  if (*set > 'D') return "flag set " + QuotedArgument(text.substr(0, 1)) + " is not one of A to D";
  const std::string_view digits = text.substr(1);
  if (digits.size() != 1 || digits[0] < '1' || digits[0] > '8')
    return "flag number " + QuotedArgument(digits) + " of " + QuotedArgument(text) +
           " is not one of 1 to 8";
  *number = digits[0] - '0';
  return {};
}

// Reads a list of flags, "A1,A2", calling `take` with each; the first error of the flags or of
// `take`.
template <typename Take>
std::string ReadFlags(std::string_view list, Take take) {
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    char set = 0;
    int number = 0;
    if (std::string wrong = ReadFlag(item, &set, &number); !wrong.empty()) return wrong;
    if (std::string wrong = take(set, number); !wrong.empty()) return wrong;
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
}

// The spelling of a flag, "B3".
std::string FlagName(char set, int number) {
  return std::string(1, set) + static_cast<char>('0' + number);
}

// The store of --add, --remove and --invert FLAG[,FLAG...]: the first flag of the pass is the
// request's own, the others follow it. A flag that a pass changes once may not be named again.
template <Operation operation>
std::string StoreOperation(Options& options, std::optional<std::string_view> value) {
  FlagRequest& request = options.request;
  return ReadFlags(value.value_or(""), [&request](char set, int number) -> std::string {
    const uint32_t bit = FlagBytesBit(MakeFlagBit(set, number));
    if ((request.edit().touched() & bit) != 0)
      return "flag " + FlagName(set, number) + " is named twice";
    if (request.operation == Operation::kNone) {
      request.operation = operation;
      request.flagSet.assign(1, set);
      request.flagNumber = static_cast<float>(number);
    } else {
      request.moreFlags.push_back({set, number, operation});
    }
    return {};
  });
}

// Reads `text` as a date of the calendar, YYYYMMDD (years 1 to 9999); what is wrong otherwise.
std::string ReadDate(std::string_view text) {
  bool digits = text.size() == 8;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) return QuotedArgument(text) + " is not a date of 8 digits (YYYYMMDD)";
  const auto number = [text](size_t at, size_t length) {
    int n = 0;
    for (size_t i = at; i < at + length; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  const int year = number(0, 4);
  const int month = number(4, 2);
  const int day = number(6, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
    return QuotedArgument(text) + " is not a date of the calendar (YYYYMMDD)";
  return {};
}

// Reads a security level, 0-65535.
std::string ReadLevel(std::string_view text, unsigned* level) {
  unsigned long number = 0;
  if (!ReadWholeNumber(text, 0, 65535, &number).empty())
    return QuotedArgument(text) + " is not a whole number from 0 to 65535";
  *level = static_cast<unsigned>(number);
  return {};
}

// The conditions: each of its kind once (the groups, --has and --lacks may repeat), all of them
// holding for a record that qualifies. The first of the screen's three kinds is the request's
// own condition, as the screen would ask it; the others are the command line's more.

// --level N: a security level of N or more.
std::string StoreLevel(Options& options, std::optional<std::string_view> value) {
  FlagRequest& request = options.request;
  unsigned level = 0;
  if (std::string wrong = ReadLevel(value.value_or(""), &level); !wrong.empty()) return wrong;
  if (request.condition == 1 || request.more.minLevel) return "given twice";
  if (request.condition == 0) {
    request.condition = 1;
    request.minSecurity = static_cast<float>(level);
  } else {
    request.more.minLevel = level;
  }
  return {};
}

// --max-level N: a security level of N or less.
std::string StoreMaxLevel(Options& options, std::optional<std::string_view> value) {
  unsigned level = 0;
  if (std::string wrong = ReadLevel(value.value_or(""), &level); !wrong.empty()) return wrong;
  if (options.request.more.maxLevel) return "given twice";
  options.request.more.maxLevel = level;
  return {};
}

// --born-by YYYYMMDD: born on or before the date, kept as the date text the run compares with.
std::string StoreBornBy(Options& options, std::optional<std::string_view> value) {
  FlagRequest& request = options.request;
  const std::string_view text = value.value_or("");
  if (std::string wrong = ReadDate(text); !wrong.empty()) return wrong;
  if (request.condition == 2 || !request.more.bornBy.empty()) return "given twice";
  if (request.condition == 0) {
    request.condition = 2;
    request.birthDateText = std::string(text);
  } else {
    request.more.bornBy = std::string(text);
  }
  return {};
}

// --born-after YYYYMMDD: born after the date.
std::string StoreBornAfter(Options& options, std::optional<std::string_view> value) {
  const std::string_view text = value.value_or("");
  if (std::string wrong = ReadDate(text); !wrong.empty()) return wrong;
  if (!options.request.more.bornAfter.empty()) return "given twice";
  options.request.more.bornAfter = std::string(text);
  return {};
}

// --group L: one letter A-Z in either case, kept upper-cased; a user in any of the groups given
// qualifies.
std::string StoreGroup(Options& options, std::optional<std::string_view> value) {
  FlagRequest& request = options.request;
  const std::string_view text = value.value_or("");
  if (text.size() != 1 || !IsAsciiLetter(text[0]))
    return QuotedArgument(text) + " is not one letter A to Z";
  const char letter = UpperAscii(text[0]);
  if ((request.condition == 3 && request.groupLetter[0] == letter) ||
      request.more.groups.find(letter) != std::string::npos)
    return "group " + std::string(1, letter) + " is given twice";
  if (request.condition == 0) {
    request.condition = 3;
    request.groupLetter.assign(1, letter);
  } else {
    request.more.groups += letter;
  }
  return {};
}

// --has and --lacks FLAG[,FLAG...]: the flags a user must have, or must not have; each flag
// once among them.
template <uint32_t MoreConditions::*field>
std::string StoreFlagCondition(Options& options, std::optional<std::string_view> value) {
  MoreConditions& more = options.request.more;
  return ReadFlags(value.value_or(""), [&more](char set, int number) -> std::string {
    const uint32_t bit = FlagBytesBit(MakeFlagBit(set, number));
    if (((more.has | more.lacks) & bit) != 0)
      return "flag " + FlagName(set, number) + " is named twice in --has and --lacks";
    more.*field |= bit;
    return {};
  });
}

// --ezy DIR: any text, once.
std::string StoreEzy(Options& options, std::optional<std::string_view> value) {
  if (options.ezy) return "given twice";
  options.ezy = std::string(value.value_or(""));
  return {};
}

// One row per option. To add one: a field in Options, a row here (the usage text follows from
// it; its role places it in the table of combinations below), and a case in the options table
// test.
const OptionRow kOptions[] = {
    {"help", 'h', OptionValue::kNone, "", "show this help and end", StoreFlag<&Options::help>},
    {"version", 'V', OptionValue::kNone, "", "show the version and end",
     StoreFlag<&Options::version>},
    {"add", 0, OptionValue::kRequired, "FLAG",
     "pass without a terminal: add FLAG (set A-D, number 1-8: B3; a list: A1,A2)",
     StoreOperation<Operation::kAdd>, OptionRole::kOperation},
    {"remove", 0, OptionValue::kRequired, "FLAG", "pass without a terminal: remove FLAG",
     StoreOperation<Operation::kRemove>, OptionRole::kOperation},
    {"invert", 0, OptionValue::kRequired, "FLAG",
     "pass without a terminal: invert FLAG; the three may repeat and combine, each flag once",
     StoreOperation<Operation::kInvert>, OptionRole::kOperation},
    {"level", 0, OptionValue::kRequired, "N",
     "only users of security level N (0-65535) or more; the conditions all hold", StoreLevel,
     OptionRole::kCondition},
    {"max-level", 0, OptionValue::kRequired, "N", "only users of security level N or less",
     StoreMaxLevel, OptionRole::kCondition},
    {"born-by", 0, OptionValue::kRequired, "YYYYMMDD", "only users born on or before the date",
     StoreBornBy, OptionRole::kCondition},
    {"born-after", 0, OptionValue::kRequired, "YYYYMMDD", "only users born after the date",
     StoreBornAfter, OptionRole::kCondition},
    {"group", 0, OptionValue::kRequired, "L",
     "only users in user group L (A-Z); repeated, in any of the groups", StoreGroup,
     OptionRole::kCondition},
    {"has", 0, OptionValue::kRequired, "FLAG", "only users who have FLAG (may repeat: all of them)",
     StoreFlagCondition<&MoreConditions::has>, OptionRole::kCondition},
    {"lacks", 0, OptionValue::kRequired, "FLAG",
     "only users who lack FLAG (may repeat: none of them)",
     StoreFlagCondition<&MoreConditions::lacks>, OptionRole::kCondition},
    {"ezy", 0, OptionValue::kRequired, "DIR", "the EzyCom directory, before TAGSMITH.CFG and EZY",
     StoreEzy},
    {"dry-run", 0, OptionValue::kNone, "", "count as the pass would but write nothing",
     StoreFlag<&Options::dryRun>, OptionRole::kDryRun},
    {"check", 0, OptionValue::kNone, "", "show where the user base is found, change nothing",
     StoreFlag<&Options::check>, OptionRole::kCheck},
    {"list", 0, OptionValue::kNone, "", "list each qualifying record (a pass, --history N)",
     StoreFlag<&Options::list>, OptionRole::kList},
    {"quiet", 0, OptionValue::kNone, "", "print nothing but errors (a pass, --undo)",
     StoreFlag<&Options::quiet>, OptionRole::kQuiet},
    {"history", 0, OptionValue::kOptional, "N",
     "list the passes in the journal, or show pass N in detail",
     StorePassNumber<&Options::history, &Options::historyNumber>, OptionRole::kHistory},
    {"undo", 0, OptionValue::kOptional, "N", "undo pass N (default: the newest pass not undone)",
     StorePassNumber<&Options::undo, &Options::undoNumber>, OptionRole::kUndo},
    {"yes", 0, OptionValue::kNone, "", "undo without asking", StoreFlag<&Options::yes>},
    {"force", 0, OptionValue::kNone, "", "undo even another file or base, or a damaged journal",
     StoreFlag<&Options::force>, OptionRole::kForce},
    {"all", 0, OptionValue::kNone, "", "with --history: the passes of every user base",
     StoreFlag<&Options::all>, OptionRole::kAll},
    {"no-journal", 0, OptionValue::kNone, "", "make passes without a journal (no undo for them)",
     StoreFlag<&Options::noJournal>},
    {"while-online", 0, OptionValue::kNone, "", "write even beside DOSBox, for an idle board",
     StoreFlag<&Options::whileOnline>},
};

// Lines of at most 79 columns, so that an 80-column terminal never breaks one.
const char kIntroduction[] =
    "Usage: tagsmith [OPTION]...\n"
    "       tagsmith {--add|--remove|--invert FLAG[,FLAG]...}...\n"
    "                [--level N] [--max-level N] [--born-by|--born-after YYYYMMDD]\n"
    "                [--group L]... [--has FLAG]... [--lacks FLAG]...\n"
    "\n"
    "A full-screen editor of one user flag (set A-D, flag 1-8) across an EzyCom user\n"
    "base: adds, removes or inverts it for every user, or for users whose security\n"
    "level, date of birth or user group matches a condition, after a summary and a\n"
    "last yes.\n"
    "\n"
    "The EzyCom directory (holding CONFIG.EZY) comes from TAGSMITH.CFG in the\n"
    "current directory, else from the variable EZY, else the program asks. Drive\n"
    "letters in names map through TAGSMITH_DRIVE_<LETTER>, e.g.\n"
    "TAGSMITH_DRIVE_C=/srv/bbs/c, else to dosemu's ~/.dosemu/drive_<letter>. Needs a\n"
    "terminal of at least 80x25. See tagsmith(1).\n"
    "\n"
    "With --add, --remove or --invert one pass runs at once without a terminal, asks\n"
    "nothing and prints one line of counts; it may change several flags of the users\n"
    "who meet every condition given. When the user base is not found, run --check.\n";

// The usage text's width, and the longest option name that goes in the column of names.
constexpr size_t kHelpWidth = 79;
constexpr size_t kLongestNameInColumn = 26;

// Appends `words` from column `indent` (where the line so far ends), broken at blanks so that no
// line passes kHelpWidth; the lines after the first begin with `indent` blanks.
void AppendWrapped(std::string_view words, size_t indent, std::string& text) {
  size_t column = indent;
  bool first = true;
  while (!words.empty()) {
    const size_t blank = words.find(' ');
    const std::string_view word = words.substr(0, blank);
    words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
    if (word.empty()) continue;
    if (!first && column + 1 + word.size() > kHelpWidth) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
      first = true;
    }
    if (!first) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    first = false;
  }
  text += '\n';
}

const OptionRow* FindLong(std::span<const OptionRow> table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const OptionRow& row) { return row.longName == name; });
  return it == table.end() ? nullptr : &*it;
}

const OptionRow* FindShort(std::span<const OptionRow> table, char letter) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const OptionRow& row) { return row.shortName == letter; });
  return it == table.end() ? nullptr : &*it;
}

// "--name" or "-n", as the sysop wrote it, for messages.
std::string Spelling(const OptionRow& row, bool asShort) {
  return asShort ? std::string("-") + row.shortName : "--" + std::string(row.longName);
}

// Which options go together, in the order the rules are checked. To combine several roles in a
// pass, leave them out of here; to forbid a pair, add a row.
const Combination kCombinations[] = {
    {OptionRole::kHistory, OptionRole::kUndo, false, "options --history and --undo go alone"},
    {OptionRole::kForce, OptionRole::kUndo, true, "option {} goes with --undo"},
    {OptionRole::kAll, OptionRole::kHistory, true, "option {} goes with --history"},
    {OptionRole::kCondition, OptionRole::kOperation, true,
     "option {} needs one of --add, --remove and --invert"},
    {OptionRole::kCheck, OptionRole::kOperation, false,
     "option {} cannot be combined with a pass (--add, --remove, --invert)"},
    {OptionRole::kCheck, OptionRole::kDryRun, false,
     "option {} cannot be combined with --dry-run: it writes nothing anyway"},
    {OptionRole::kDryRun, OptionRole::kUndo, false, "option {} cannot be combined with --undo"},
    {OptionRole::kHistory, OptionRole::kOperation, false,
     "option {} cannot be combined with a pass (--add, --remove, --invert)"},
    {OptionRole::kUndo, OptionRole::kOperation, false,
     "option {} cannot be combined with a pass (--add, --remove, --invert)"},
    {OptionRole::kCheck, OptionRole::kHistory, false,
     "option {} cannot be combined with --history"},
    {OptionRole::kCheck, OptionRole::kUndo, false, "option {} cannot be combined with --undo"},
    {OptionRole::kList, OptionRole::kCheck, false, "option {} cannot be combined with --check"},
    {OptionRole::kList, OptionRole::kUndo, false, "option {} cannot be combined with --undo"},
    {OptionRole::kQuiet, OptionRole::kCheck, false, "option {} cannot be combined with --check"},
    {OptionRole::kQuiet, OptionRole::kHistory, false,
     "option {} cannot be combined with --history"},
    {OptionRole::kQuiet, OptionRole::kList, false, "option {} cannot be combined with --list"},
};

// What a pair of roles cannot tell: --list lists a pass or a pass of the journal (--history
// with its number), --quiet quiets a pass or an undo.
std::string CompanionError(const Options& options) {
  if (options.list && !options.pass() && !(options.history && options.historyNumber != 0))
    return "option --list goes with a pass (--add, --remove, --invert) or --history N";
  if (options.quiet && !options.pass() && !options.undo)
    return "option --quiet goes with a pass (--add, --remove, --invert) or --undo";
  return {};
}

// The first rule of the table that the options given break, as its error; `first` holds the
// first option of each role as it was given, empty for a role not given.
std::string CombinationError(
    const std::array<std::string, static_cast<size_t>(OptionRole::kCount)>& first) {
  const auto given = [&first](OptionRole role) {
    return !first[static_cast<size_t>(role)].empty();
  };
  for (const Combination& rule : kCombinations) {
    if (!given(rule.role) || given(rule.other) == rule.needs) continue;
    std::string error(rule.error);
    if (const size_t at = error.find("{}"); at != std::string::npos)
      error.replace(at, 2, first[static_cast<size_t>(rule.role)]);
    return error;
  }
  return {};
}

}  // namespace

std::span<const OptionRow> OptionTable() {
  return kOptions;
}

std::span<const Combination> CombinationTable() {
  return kCombinations;
}

ParsedOptions ParseOptions(std::span<const std::string_view> args,
                           std::span<const OptionRow> table) {
  ParsedOptions parsed;
  std::array<std::string, static_cast<size_t>(OptionRole::kCount)> first;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // The end of the options. The program takes no other arguments, so nothing may follow.
      if (i + 1 < args.size()) {
        parsed.error = "argument " + QuotedArgument(args[i + 1]) +
                       " after '--': " + "the program takes options only";
        return parsed;
      }
      break;
    }
    const OptionRow* row = nullptr;
    std::optional<std::string_view> value;
    bool asShort = false;
    if (arg.starts_with("--") && arg.size() > 2) {
      std::string_view name = arg.substr(2);
      const size_t equals = name.find('=');
      if (equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      row = FindLong(table, name);
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
      row = FindShort(table, arg[1]);
      asShort = true;
    }
    if (row == nullptr) {
      parsed.error = "unknown argument " + QuotedArgument(arg);
      return parsed;
    }
    const std::string shown = Spelling(*row, asShort);
    switch (row->value) {
      case OptionValue::kNone:
        if (value) {
          parsed.error = "option " + shown + " takes no value: " + QuotedArgument(arg);
          return parsed;
        }
        break;
      case OptionValue::kRequired:
        if (!value) {
          if (i + 1 == args.size()) {
            parsed.error =
                "option " + shown + " needs a value (" + std::string(row->valueName) + ")";
            return parsed;
          }
          value = args[++i];
        }
        break;
      case OptionValue::kOptional:
        if (!value && i + 1 < args.size() && !args[i + 1].starts_with("-")) value = args[++i];
        break;
    }
    if (std::string wrong = row->store(parsed.options, value); !wrong.empty()) {
      parsed.error = "option " + shown + ": " + wrong;
      return parsed;
    }
    std::string& firstOfRole = first[static_cast<size_t>(row->role)];
    if (firstOfRole.empty()) firstOfRole = shown;
  }
  // What no single option can tell: the options taken together.
  parsed.error = CombinationError(first);
  if (parsed.error.empty()) parsed.error = CompanionError(parsed.options);
  return parsed;
}

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseOptions(args);
}

std::string QuotedArgument(std::string_view text) {
  // The operator typed it: well-formed UTF-8 is shown as typed, whatever the locale.
  return "'" + VisibleText(text, true) + "'";
}

std::string UsageErrorLine(std::string_view error) {
  return "tagsmith: " + std::string(error) + "; try 'tagsmith --help'\n";
}

std::string HelpText(std::span<const OptionRow> table) {
  std::string text = kIntroduction;
  text += "\nOptions:\n";
  std::vector<std::string> names;
  size_t width = 0;
  for (const OptionRow& row : table) {
    std::string name = row.shortName ? std::string("-") + row.shortName + ", " : "    ";
    name += "--" + std::string(row.longName);
    if (row.value == OptionValue::kRequired) name += " " + std::string(row.valueName);
    if (row.value == OptionValue::kOptional) name += " [" + std::string(row.valueName) + "]";
    if (name.size() <= kLongestNameInColumn) width = std::max(width, name.size());
    names.push_back(std::move(name));
  }
  // The help of each option in a column beside the names, wrapped at blanks to fit; a name too
  // long for the column has its help on the lines below it.
  const size_t helpColumn = 2 + width + 2;
  for (size_t i = 0; i < table.size(); ++i) {
    text += "  " + names[i];
    if (names[i].size() > width) {
      text += "\n" + std::string(helpColumn, ' ');
    } else {
      text += std::string(width - names[i].size() + 2, ' ');
    }
    AppendWrapped(table[i].help, helpColumn, text);
  }
  return text;
}

std::string VersionLine() {
  return "tagsmith 1.00\n";
}

std::string ReadWholeNumber(std::string_view text, unsigned long low, unsigned long high,
                            unsigned long* number) {
  const std::string wrong = QuotedArgument(text) + " is not a number from " + std::to_string(low) +
                            " to " + std::to_string(high);
  if (text.empty() || text.size() > 20) return wrong;
  unsigned long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return wrong;
    const unsigned long digit = static_cast<unsigned long>(c - '0');
    if (digit > high || result > (high - digit) / 10) return wrong;
    result = result * 10 + digit;
  }
  if (result < low) return wrong;
  *number = result;
  return {};
}

std::string ExtensionReaders(const FlagRequest& request) {
  std::vector<std::string_view> names;
  if (request.condition == 2 || !request.more.bornBy.empty()) names.push_back("--born-by");
  if (!request.more.bornAfter.empty()) names.push_back("--born-after");
  if (request.condition == 3 || !request.more.groups.empty()) names.push_back("--group");
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
  return text.empty() ? text : text + (names.size() == 1 ? " reads it" : " read it");
}

}  // namespace tagsmith
