#include "app/yes_no.h"

#include <string>

#include "base/ascii_case.h"

namespace tagsmith {

bool IsCommandLineYes(std::string_view answer) {
  constexpr std::string_view kBlanks = " \t\r";
  const size_t start = answer.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return false;
  answer = answer.substr(start, answer.find_last_not_of(kBlanks) - start + 1);
  return SameIgnoringCase(answer, "y") || SameIgnoringCase(answer, "yes");
}

bool AskYesNo(std::string_view question, std::istream& in, std::ostream& out) {
  out << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    out << "\n";  // the shell's prompt on a line of its own
    return false;
  }
  return IsCommandLineYes(answer);
}

}  // namespace tagsmith
