#pragma once

#include <string>

#include "platform/environment.h"

namespace tagsmith {

// Why the full-screen program cannot run with `inputFd` and `outputFd` as its keyboard and
// screen: one of them is not a terminal (a pipe, a file, /dev/null), or TERM says the terminal
// cannot place the cursor ("dumb"). Empty when it can run. Looks at the descriptors only: it
// changes nothing and writes nothing.
std::string WhyNoTerminal(int inputFd, int outputFd, const Environment& environment);

// The line shown on standard error for `why` when the program does not start.
std::string NoTerminalLine(const std::string& why);

}  // namespace tagsmith
