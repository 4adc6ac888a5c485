#pragma once

#include <istream>
#include <ostream>
#include <string_view>

namespace tagsmith {

// Whether `answer` is a yes to a question of the command line: "y" or "yes" in any case, blanks
// (and a carriage return) around it allowed. Anything else, an empty answer too, is a no. (The
// screen's questions keep their own rule, IsJustY.)
bool IsCommandLineYes(std::string_view answer);

// Asks `question` on `out` followed by " [y/N] " (no is the default) and reads one line from `in`:
// whether it is a yes. The end of the input is a no.
bool AskYesNo(std::string_view question, std::istream& in, std::ostream& out);

}  // namespace tagsmith
