#pragma once

#include <string>

namespace tagsmith {

// The end of the program, thrown from wherever it is decided and caught by the entry point, so
// that every open file is closed on the way out by its owner's destructor.
// `status` is the exit status; `message`, when not empty, is a line shown below the last screen
// once the terminal is restored (a fatal error names itself and its file there).
// The exit status of a program that found the user base busy (another pass, a record locked too
// long, a board that cannot share the file): nothing is wrong, try again later (EX_TEMPFAIL).
constexpr int kBusyStatus = 75;

struct ProgramEnd {
  int status = 0;
  std::string message;
};

}  // namespace tagsmith
