#include "app/options.h"

#include <algorithm>
#include <array>

#include "app/pass_options.h"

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

// One row per option. To add one: a field in Options, a row here (the usage text follows from
// it), and a case in the options table test.
const OptionRow kOptions[] = {
    {"help", 'h', OptionValue::kNone, "", "show this help and end", StoreFlag<&Options::help>},
    {"version", 'V', OptionValue::kNone, "", "show the version and end",
     StoreFlag<&Options::version>},
    {"add", 0, OptionValue::kRequired, "FLAG",
     "pass without a terminal: add FLAG (set A-D, number 1-8: B3)", StoreOperation<1>},
    {"remove", 0, OptionValue::kRequired, "FLAG", "pass without a terminal: remove FLAG",
     StoreOperation<2>},
    {"invert", 0, OptionValue::kRequired, "FLAG", "pass without a terminal: invert FLAG",
     StoreOperation<3>},
    {"level", 0, OptionValue::kRequired, "N", "only users of security level N (0-65535) or more",
     StoreLevel},
    {"born-by", 0, OptionValue::kRequired, "YYYYMMDD", "only users born on or before the date",
     StoreBornBy},
    {"group", 0, OptionValue::kRequired, "L", "only users in user group L (A-Z)", StoreGroup},
    {"ezy", 0, OptionValue::kRequired, "DIR", "the EzyCom directory, before TAGSMITH.CFG and EZY",
     StoreEzy},
    {"dry-run", 0, OptionValue::kNone, "", "count as the pass would but write nothing",
     StoreFlag<&Options::dryRun>},
    {"check", 0, OptionValue::kNone, "", "show where the user base is found, change nothing",
     StoreFlag<&Options::check>},
    {"history", 0, OptionValue::kOptional, "N",
     "list the passes in the journal, or show pass N in detail",
     StorePassNumber<&Options::history, &Options::historyNumber>},
    {"undo", 0, OptionValue::kOptional, "N", "undo pass N (default: the newest pass not undone)",
     StorePassNumber<&Options::undo, &Options::undoNumber>},
    {"yes", 0, OptionValue::kNone, "", "undo without asking", StoreFlag<&Options::yes>},
    {"force", 0, OptionValue::kNone, "", "undo even on a USERS.BBS that is another file now",
     StoreFlag<&Options::force>},
    {"no-journal", 0, OptionValue::kNone, "", "make passes without a journal (no undo for them)",
     StoreFlag<&Options::noJournal>},
    {"while-online", 0, OptionValue::kNone, "", "write even beside DOSBox, for an idle board",
     StoreFlag<&Options::whileOnline>},
};

// Lines of at most 79 columns, so that an 80-column terminal never breaks one.
const char kIntroduction[] =
    "Usage: tagsmith [OPTION]...\n"
    "       tagsmith --add|--remove|--invert FLAG\n"
    "                [--level N|--born-by YYYYMMDD|--group L]\n"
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
    "nothing and prints one line of counts. When the user base is not found, run\n"
    "--check.\n";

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

// Options that only go with others, or not together.
std::string CombinationError(const Options& options) {
  if (options.history && options.undo) return "options --history and --undo go alone";
  if (options.force && !options.undo) return "option --force goes with --undo";
  return {};
}

}  // namespace

std::span<const OptionRow> OptionTable() {
  return kOptions;
}

ParsedOptions ParseOptions(std::span<const std::string_view> args,
                           std::span<const OptionRow> table) {
  ParsedOptions parsed;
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
  }
  // What no single option can tell: the options taken together.
  parsed.error = CombinationError(parsed.options);
  if (parsed.error.empty()) parsed.error = CheckPassCombination(parsed.options);
  return parsed;
}

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseOptions(args);
}

std::string QuotedArgument(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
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

}  // namespace tagsmith
