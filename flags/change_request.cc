#include "flags/change_request.h"

#include <string>

#include "base/ascii_case.h"
#include "console/number_text.h"

namespace tagsmith {

namespace {

constexpr float kHighestSecurity = 653555;  // as the original accepted it, above any 16-bit level

const char* const kConditionMenu[] = {
    "You may set flags based on:",
    "  <1> Security level",
    "  <2> Date of birth (format yyyymmdd)",
    "  <3> User Group",
    "  <0> DO NOT SET A CONDITION - let me outa here!",
    "",
    "If you want a flag set for all users with a security level of 20000 or more,",
    "select <1>, and enter 20000 for the value.  Add the flag to all users.  Only",
    "users with a secrity level of 20000 or more will have the flags set.  If you",
    "really wanted the flag set for users with less than 20000, now invert the",
    "flag with no conditions set.",
};

// Whether `set` is one of the flag sets A to D.
bool AcceptFlagSet(const std::string& set, FlagRequest& request) {
  if (set.size() != 1 || !IsFlagSet(set[0])) return false;
  request.flagSet = set;
  return true;
}

// Whether `number` is exactly one of 1 to 8; a fraction matches none of them.
bool AcceptFlagNumber(float number, FlagRequest& request) {
  for (int flag = 1; IsFlagNumber(flag); ++flag) {
    if (number == static_cast<float>(flag)) {
      request.flagNumber = number;
      return true;
    }
  }
  return false;
}

// The operation named by the first character of the answer; kNone for none.
Operation OperationOf(const std::string& answer) {
  if (answer.empty()) return Operation::kNone;
  switch (UpperCased(answer.substr(0, 1))[0]) {
    case 'A':
      return Operation::kAdd;
    case 'R':
      return Operation::kRemove;
    case 'I':
      return Operation::kInvert;
    default:
      return Operation::kNone;
  }
}

const char* OperationWord(Operation operation) {
  switch (operation) {
    case Operation::kAdd:
      return "add ";
    case Operation::kRemove:
      return "delete ";
    case Operation::kInvert:
      return "invert ";
    case Operation::kNone:
      break;
  }
  return "";
}

}  // namespace

void AskChangeRequest(Console& console, const std::function<void()>& showBanner,
                      FlagRequest& request) {
  // An invalid flag set starts the dialogue again at the conditional replace question, keeping
  // whatever condition was chosen before it.
  for (;;) {
    showBanner();
    console.MoveCursor(9, 1);
    if (IsJustY(console.AskText("Would you like to perform a conditional global replace")))
      AskCondition(console, request);
    showBanner();
    console.MoveCursor(10, 1);
    if (AcceptFlagSet(UpperCased(console.AskText(" Please enter the Flag set to modify ")),
                      request))
      break;
    console.ShowLine("Invalid Flag set (A, B, C, or D are valid) - please re-enter  ");
  }

  for (;;) {
    console.MoveCursor(11, 1);
    if (AcceptFlagNumber(console.AskNumber(" Please enter the flag # to globally change:  ", false),
                         request))
      break;
    console.ShowLine("Invalid flag number 1 thru 8 are valid!");
  }

  for (;;) {
    console.ShowLine();
    const Operation operation = OperationOf(console.AskText(
        "Enter <A> to add flags to all records, <I> to invert, or <R> to remove them:"));
    if (operation != Operation::kNone) {
      request.operation = operation;
      return;
    }
    console.ShowLine("Invalid choice - A, I or R are only valid entries - please re-enter");
  }
}

void AskCondition(Console& console, FlagRequest& request) {
  for (const char* line : kConditionMenu) console.ShowLine(line);
  request.condition = console.AskNumber("Select the condition to use");
  // Choosing 0 leaves the menu on the screen; every other number clears it.
  if (request.condition == 0) return;

  if (request.condition == 2) {
    do {
      console.ShowLine("Use format yyyymmdd  *** WARNING NO VERIFICATION OF DATE - BE CAREFUL!");
      request.birthDateText = console.AskText("Enter the date of birth to use as the filter");
    } while (request.birthDateText.size() != 8);
  } else if (request.condition == 1) {
    do {
      console.ShowLine("Use number 0 - 653555");
      request.minSecurity = console.AskNumber("Enter the security level to use as the filter");
    } while (!(request.minSecurity >= 0 && request.minSecurity <= kHighestSecurity));
  } else if (request.condition == 3) {
    do {
      console.ShowLine("Use single letter A thru Z");
      request.groupLetter =
          UpperCased(console.AskText("Enter the user group to use as the filter"));
    } while (request.groupLetter.size() != 1 || request.groupLetter[0] < 'A' ||
             request.groupLetter[0] > 'Z');
  }
  console.ClearScreen();
}

std::vector<SummaryPiece> SummaryFromFlagLine(const FlagRequest& request,
                                              std::string_view usersPath) {
  const auto text = [](std::string_view words, bool endsLine = false) {
    return SummaryPiece{std::string(words), 0, false, endsLine};
  };
  const auto number = [](float value, bool endsLine = false) {
    return SummaryPiece{std::string(), value, true, endsLine};
  };
  std::vector<SummaryPiece> pieces = {
      text("Flag "),
      text(request.flagSet),
      text(" #"),
      number(request.flagNumber),
  };
  // The command line's further flags, each with its operation: ", add Flag A # 2".
  for (const FlagChoice& choice : request.moreFlags) {
    pieces.push_back(text(", " + std::string(OperationWord(choice.operation)) + "Flag " +
                          std::string(1, choice.set) + " #"));
    pieces.push_back(number(static_cast<float>(choice.number)));
  }
  pieces.push_back(text(" for all users in "));
  pieces.push_back(text(usersPath, true));

  // One line for each condition: the first "based on", the others "and".
  bool first = true;
  const auto condition = [&](std::string_view words) {
    pieces.push_back(text((first ? "based on " : "and ") + std::string(words)));
    first = false;
  };
  const MoreConditions& more = request.more;
  // The groups are one condition, a user in any of them: the command line's from `from` on.
  const auto otherGroups = [&](size_t from) {
    for (size_t i = from; i < more.groups.size(); ++i)
      pieces.push_back(text(" or " + std::string(1, more.groups[i]), i + 1 == more.groups.size()));
  };
  if (request.condition == 1) {
    condition("security level equal to or greater than ");
    pieces.push_back(number(request.minSecurity, true));
  } else if (request.condition == 2) {
    condition("a Date of Birth equal to or earlier than ");
    pieces.push_back(text(request.birthDateText, true));
  } else if (request.condition == 3) {
    condition("belonging to User Group of ");
    pieces.push_back(text(request.groupLetter, more.groups.empty()));
    otherGroups(0);
  }
  if (more.minLevel) {
    condition("security level equal to or greater than ");
    pieces.push_back(number(static_cast<float>(*more.minLevel), true));
  }
  if (more.maxLevel) {
    condition("security level equal to or less than ");
    pieces.push_back(number(static_cast<float>(*more.maxLevel), true));
  }
  if (!more.bornBy.empty()) {
    condition("a Date of Birth equal to or earlier than ");
    pieces.push_back(text(more.bornBy, true));
  }
  if (!more.bornAfter.empty()) {
    condition("a Date of Birth later than ");
    pieces.push_back(text(more.bornAfter, true));
  }
  if (request.condition != 3 && !more.groups.empty()) {
    condition("belonging to User Group of ");
    pieces.push_back(text(more.groups.substr(0, 1), more.groups.size() == 1));
    otherGroups(1);
  }
  // The flags a user has or lacks, in the order of the flag bytes.
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t mask = uint32_t{1} << bit;
    if (((more.has | more.lacks) & mask) == 0) continue;
    const std::string flag =
        std::string(1, static_cast<char>('A' + bit / 8)) + " # " + static_cast<char>('1' + bit % 8);
    condition(((more.has & mask) != 0 ? "having Flag " : "lacking Flag ") + flag);
    pieces.back().endsLine = true;
  }
  return pieces;
}

std::string RequestInWords(const FlagRequest& request, std::string_view usersPath) {
  std::string line = OperationWord(request.operation);
  // A number and a line end each stand between single blanks; the texts keep their own blanks.
  bool blankDue = false;
  const auto separate = [&line] {
    if (!line.empty() && line.back() != ' ') line += ' ';
  };
  for (const SummaryPiece& piece : SummaryFromFlagLine(request, usersPath)) {
    if (piece.isNumber) {
      std::string digits = NumberText(piece.number);
      digits.erase(0, digits.find_first_not_of(' '));
      separate();
      line += digits;
    } else {
      if (blankDue && !piece.text.empty() && piece.text.front() != ' ' && piece.text.front() != ',')
        line += ' ';
      line += piece.text;
    }
    blankDue = piece.isNumber || piece.endsLine;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool ConfirmRequest(Console& console, ErrorTrap& trap, const FlagRequest& request,
                    std::string_view usersPath, bool fromFlagLine) {
  if (!fromFlagLine) {
    console.ShowLine("Please verify the entries below.  This is your LAST opportunity to abort.");
    console.ShowText("You have elected to ");
    console.ShowText(OperationWord(request.operation));
  }
  for (const SummaryPiece& piece : SummaryFromFlagLine(request, usersPath)) {
    if (piece.isNumber) {
      console.ShowNumber(piece.number);
    } else {
      console.ShowText(piece.text);
    }
    if (piece.endsLine) console.ShowLine();
  }

  // The last yes is typed after the summary was seen: keys typed before it, by a paste or ahead
  // of the earlier questions, never answer it.
  const bool yes = IsJustY(console.AskText(" Enter <Y> if this is correct, <N> to abort:  ", true,
                                           Console::Typeahead::kDiscard));
  if (yes) trap.LastErrorCode = 0;
  return yes;
}

}  // namespace tagsmith
