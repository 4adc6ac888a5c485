#include "app/pass_options.h"

#include "base/ascii_case.h"

namespace tagsmith {

namespace {

// A second condition, whether of the same kind or another, is refused: the run tests one.
std::string TakeCondition(Options& options, int condition) {
  if (options.condition != 0)
    return "only one condition may be given, and " +
           std::string(ConditionOptionName(options.condition)) + " was given before";
  options.condition = condition;
  return {};
}

}  // namespace

template <int operation>
std::string StoreOperation(Options& options, std::optional<std::string_view> value) {
  const std::string_view flag = value.value_or("");
  if (options.operation != 0) return "only one of --add, --remove and --invert may be given";
  if (flag.empty() || !IsAsciiLetter(flag[0]))
    return QuotedArgument(flag) +
           " is not a flag: a flag set A-D and a flag number 1-8, such as B3";
  const char set = UpperAscii(flag[0]);
  if (set > 'D') return "flag set " + QuotedArgument(flag.substr(0, 1)) + " is not one of A to D";
  const std::string_view number = flag.substr(1);
  if (number.size() != 1 || number[0] < '1' || number[0] > '8')
    return "flag number " + QuotedArgument(number) + " of " + QuotedArgument(flag) +
           " is not one of 1 to 8";
  options.operation = operation;
  options.flagSet = set;
  options.flagNumber = number[0] - '0';
  return {};
}

template std::string StoreOperation<1>(Options&, std::optional<std::string_view>);
template std::string StoreOperation<2>(Options&, std::optional<std::string_view>);
template std::string StoreOperation<3>(Options&, std::optional<std::string_view>);

std::string StoreLevel(Options& options, std::optional<std::string_view> value) {
  const std::string_view text = value.value_or("");
  unsigned long level = 0;
  if (!ReadWholeNumber(text, 0, 65535, &level).empty())
    return QuotedArgument(text) + " is not a whole number from 0 to 65535";
  if (std::string wrong = TakeCondition(options, 1); !wrong.empty()) return wrong;
  options.minSecurity = static_cast<unsigned>(level);
  return {};
}

std::string StoreBornBy(Options& options, std::optional<std::string_view> value) {
  const std::string_view text = value.value_or("");
  bool digits = text.size() == 8;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) return QuotedArgument(text) + " is not a date of 8 digits (YYYYMMDD)";
  if (std::string wrong = TakeCondition(options, 2); !wrong.empty()) return wrong;
  options.birthDateText = std::string(text);
  return {};
}

std::string StoreGroup(Options& options, std::optional<std::string_view> value) {
  const std::string_view text = value.value_or("");
  if (text.size() != 1 || !IsAsciiLetter(text[0]))
    return QuotedArgument(text) + " is not one letter A to Z";
  if (std::string wrong = TakeCondition(options, 3); !wrong.empty()) return wrong;
  options.groupLetter = UpperAscii(text[0]);
  return {};
}

std::string StoreEzy(Options& options, std::optional<std::string_view> value) {
  if (options.ezy) return "given twice";
  options.ezy = std::string(value.value_or(""));
  return {};
}

std::string CheckPassCombination(const Options& options) {
  if (options.condition != 0 && options.operation == 0)
    return "option " + std::string(ConditionOptionName(options.condition)) +
           " needs one of --add, --remove and --invert";
  if (options.check && options.operation != 0)
    return "option --check cannot be combined with a pass (--add, --remove, --invert)";
  if (options.check && options.dryRun)
    return "option --check cannot be combined with --dry-run: it writes nothing anyway";
  if (options.dryRun && options.undo) return "option --dry-run cannot be combined with --undo";
  if (options.operation != 0 && (options.history || options.undo))
    return std::string("option ") + (options.history ? "--history" : "--undo") +
           " cannot be combined with a pass (--add, --remove, --invert)";
  if (options.check && (options.history || options.undo))
    return std::string("option --check cannot be combined with ") +
           (options.history ? "--history" : "--undo");
  return {};
}

std::string_view ConditionOptionName(int condition) {
  switch (condition) {
    case 1:
      return "--level";
    case 2:
      return "--born-by";
    case 3:
      return "--group";
    default:
      return "";
  }
}

}  // namespace tagsmith
