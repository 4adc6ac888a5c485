#include "base/error_trap.h"

#include <string>

#include "base/error_numbers.h"
#include "base/program_end.h"

namespace tagsmith {

bool ErrorTrap::IsRecoverable(int number) {
  return number == kBadFileNameOrNumber || number == kFileNotFound ||
         number == kPathFileAccessError || number == kPathNotFound;
}

void ErrorTrap::TrapError(int number, std::string_view fileName) {
  LastErrorCode = number;
  if (IsRecoverable(number)) return;
  EndWith(number, fileName);
}

void ErrorTrap::EndWith(int number, std::string_view fileName) {
  LastErrorCode = number;
  // A fatal error is not silent: the sysop learns what stopped the program and on which file.
  throw ProgramEnd{1, ErrorLine(number, fileName)};
}

void ErrorTrap::EndProgram() {
  throw ProgramEnd{0, {}};
}

void ErrorTrap::EndBusy(std::string_view why) {
  throw ProgramEnd{kBusyStatus, std::string(why)};
}

void ErrorTrap::EndFailure(std::string_view line) {
  throw ProgramEnd{1, std::string(line)};
}

void ErrorTrap::EndBySignal(int signo) {
  throw ProgramEnd{128 + signo, {}};
}

}  // namespace tagsmith
