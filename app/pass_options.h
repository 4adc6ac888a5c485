#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/options.h"

namespace tagsmith {

// The `store` of the options of a command-line pass, --dry-run and --check (rows of the option
// table). Each returns what is wrong with its value, or an empty text.

// --add, --remove, --invert FLAG: a flag set A-D in either case and a flag number 1-8, "B3".
// `operation` is 1, 2 or 3; a second operation is refused.
template <int operation>
std::string StoreOperation(Options& options, std::optional<std::string_view> value);
// --level N: a whole number 0-65535.
std::string StoreLevel(Options& options, std::optional<std::string_view> value);
// --born-by YYYYMMDD: 8 digits, kept as the date text the run compares with.
std::string StoreBornBy(Options& options, std::optional<std::string_view> value);
// --group L: one letter A-Z in either case, kept upper-cased.
std::string StoreGroup(Options& options, std::optional<std::string_view> value);
// --ezy DIR: any text, once.
std::string StoreEzy(Options& options, std::optional<std::string_view> value);

// What is wrong with the options taken together, after every argument was read: a condition
// without an operation, --check with a pass or --dry-run, --dry-run with --undo, the journal's
// commands with a pass. Empty when nothing is.
std::string CheckPassCombination(const Options& options);

// The spelling of a condition's option, "--level", "--born-by" or "--group".
std::string_view ConditionOptionName(int condition);

}  // namespace tagsmith
