#pragma once

#include <string_view>

namespace tagsmith {

// The program's error convention. Failing steps report their error number here instead of to
// their caller; a step whose outcome matters is preceded by LastErrorCode = 0 and followed by a
// test of it.
class ErrorTrap {
 public:
  // The number of the last error caught; 0 at program start.
  int LastErrorCode = 0;

  // Records `number` in LastErrorCode. 52, 53, 75 and 76 return at once and the caller goes on
  // with its next step; any other number ends the program as EndWith does.
  void TrapError(int number, std::string_view fileName = {});

  // Records `number` in LastErrorCode and ends the program whatever the number, for the steps
  // after which going on would lose data silently: every open file is closed (by the unwinding
  // of their owners) and the exit status is 1, after a line that names the error and `fileName`.
  [[noreturn]] void EndWith(int number, std::string_view fileName = {});

  // TrapError(number, fileName) when `number` is not 0; nothing otherwise.
  void Check(int number, std::string_view fileName = {}) {
    if (number != 0) TrapError(number, fileName);
  }

  // Ends the program normally, exit status 0. Does not return.
  [[noreturn]] static void EndProgram();

  // Ends the program because another program holds what it needs (another pass at work, a board
  // that cannot share the file), exit status 75 (try again later), after the line `why`. Does
  // not return.
  [[noreturn]] static void EndBusy(std::string_view why);

  // Ends the program for a failure before any work was done that the line `line` tells in
  // words of its own (a setting missing, an error with a hint), exit status 1. Does not return.
  [[noreturn]] static void EndFailure(std::string_view line);

  // Ends the program for the termination signal `signo`, exit status 128 + signo, without a
  // line of its own. Does not return.
  [[noreturn]] static void EndBySignal(int signo);

  // Whether TrapError goes on after `number`.
  static bool IsRecoverable(int number);
};

}  // namespace tagsmith
