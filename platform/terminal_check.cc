#include "platform/terminal_check.h"

#include <unistd.h>

namespace tagsmith {

std::string WhyNoTerminal(int inputFd, int outputFd, const Environment& environment) {
  const bool input = isatty(inputFd) == 1;
  const bool output = isatty(outputFd) == 1;
  if (!input && !output) return "standard input and standard output are not a terminal";
  if (!input) return "standard input is not a terminal";
  if (!output) return "standard output is not a terminal";
  // A terminal that says it is dumb would get cursor movements it cannot follow.
  if (environment.Get("TERM") == "dumb")
    return "TERM is dumb, a terminal that cannot place the cursor";
  return {};
}

std::string NoTerminalLine(const std::string& why) {
  return "tagsmith: " + why +
         "; the full-screen program needs a terminal (the options that "
         "'tagsmith --help' lists run without one)\n";
}

}  // namespace tagsmith
