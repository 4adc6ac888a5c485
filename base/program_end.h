#pragma once

#include <string>

namespace tagsmith {

// The end of the program, thrown from wherever it is decided and caught by the entry point, so
// that every open file is closed on the way out by its owner's destructor.
// `status` is the exit status; `message`, when not empty, is a line shown below the last screen
// once the terminal is restored (a fatal error names itself and its file there).
struct ProgramEnd {
  int status = 0;
  std::string message;
};

}  // namespace tagsmith
