#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flag_request.h"

namespace tagsmith {

// What the command line asked for. Without arguments every field keeps its default and the
// interactive program runs.
struct Options {
  bool help = false;     // --help, -h: the usage text, then exit status 0
  bool version = false;  // --version, -V: the version line, then exit status 0
  // The journal's commands and options.
  bool history = false;        // --history [N]: the passes, or pass N in detail
  uint64_t historyNumber = 0;  // 0: every pass
  bool undo = false;           // --undo [N]: undo pass N, or the newest not undone
  uint64_t undoNumber = 0;     // 0: the newest pass not undone
  bool yes = false;            // --yes: the undo asks nothing
  bool force = false;          // --force: undo also on a USERS.BBS that is another file now
  bool all = false;            // --all: --history lists the passes of every user base
  bool noJournal = false;      // --no-journal: passes (and undos) without a journal

  // A pass from the command line: the operation of --add, --remove or --invert on its flag, and
  // its condition, as the run takes them. Without an operation (kNone) the program is
  // interactive.
  FlagRequest request;
  std::optional<std::string> ezy;  // --ezy DIR: the EzyCom directory, before TAGSMITH.CFG and EZY
  bool dryRun = false;             // --dry-run: count as a pass would, write nothing
  bool check = false;              // --check: report where the user base is, change nothing
  // --while-online: a pass or an undo beside a board whose emulator cannot share USERS.BBS
  // (board_judgement.h) writes anyway, shared, for a sysop who knows the board is idle.
  bool whileOnline = false;
  bool list = false;   // --list: a pass (or --history N) lists its qualifying records
  bool quiet = false;  // --quiet: a pass or an undo prints nothing but errors

  // Whether a pass from the command line was asked for.
  bool pass() const { return request.operation != Operation::kNone; }
};

// Whether an option takes a value, and how it is given.
enum class OptionValue {
  kNone,      // --yes; "--yes=x" is a usage error
  kRequired,  // --ezy DIR or --ezy=DIR (or -e DIR); missing at the end is a usage error
  kOptional,  // --history [N]: "--history=N", or the next argument when it does not start
              // with '-'; otherwise the option stands alone
};

// What an option is to the others, for the table of which options go together. An option of
// kOther goes with any.
enum class OptionRole : uint8_t {
  kOther,
  kOperation,  // --add, --remove, --invert
  kCondition,  // --level, --max-level, --born-by, --born-after, --group, --has, --lacks
  kDryRun,
  kCheck,
  kHistory,
  kUndo,
  kForce,
  kAll,
  kList,
  kQuiet,
  kCount  // the number of roles
};

// One option of the table. `store` puts what was given into the options; `value` is empty for
// an option without a value, and for an optional value that was left out. It returns an empty
// text when all is well, else what is wrong with the value (without the option's name, which the
// caller adds), e.g. "'x' is not a number".
struct OptionRow {
  std::string_view longName;  // without the leading "--"
  char shortName;             // the letter of "-h", or 0 for none
  OptionValue value;
  std::string_view valueName;  // "DIR", "N": shown in the usage text
  std::string_view help;       // one line for the usage text
  std::string (*store)(Options& options, std::optional<std::string_view> value);
  OptionRole role = OptionRole::kOther;
};

// How the options of two roles go together: an option of `role` needs one of `other` (a
// condition needs an operation), or never goes with one (--check and a pass). The first rule of
// the table that a command line breaks is its usage error.
struct Combination {
  OptionRole role;
  OptionRole other;
  bool needs;              // true: `role` only with `other`; false: never with it
  std::string_view error;  // "{}" stands for the first option of `role` as it was given
};

// Every rule, in the order they are checked.
std::span<const Combination> CombinationTable();

// Every option the program knows, in the order the usage text lists them.
std::span<const OptionRow> OptionTable();

// How the command line was read: the options, or the one usage error found (first in order).
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good; names the argument otherwise
};

// Reads the arguments after the program's name against `table`. Each argument is one option
// (no bundling of short options); there are no arguments other than options.
ParsedOptions ParseOptions(std::span<const std::string_view> args,
                           std::span<const OptionRow> table = OptionTable());
ParsedOptions ParseOptions(int argc, const char* const* argv);

// An argument as a usage error shows it: in single quotes, with every control character (a line
// end, an escape) written as \xNN, so that the error stays one line and cannot act on a terminal.
std::string QuotedArgument(std::string_view text);

// The line a usage error is shown as on standard error, with the pointer to --help.
std::string UsageErrorLine(std::string_view error);

// The usage text of --help: a short introduction and one line per option of `table`.
std::string HelpText(std::span<const OptionRow> table = OptionTable());

// The version line of --version.
std::string VersionLine();

// Helpers for the `store` of common rows: a flag that becomes true, and a whole number within
// limits (decimal digits only).
template <bool Options::*field>
std::string StoreFlag(Options& options, std::optional<std::string_view>) {
  options.*field = true;
  return {};
}
// Reads `text` as a whole number from `low` to `high` into `*number`; what is wrong otherwise.
std::string ReadWholeNumber(std::string_view text, unsigned long low, unsigned long high,
                            unsigned long* number);

// The options of `request` that read USERSEXT.BBS, as an error tells them: "--group reads it",
// "--born-by and --group read it"; empty when none does.
std::string ExtensionReaders(const FlagRequest& request);

}  // namespace tagsmith
