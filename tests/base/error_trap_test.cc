#include "base/error_trap.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error_numbers.h"
#include "base/program_end.h"

namespace tagsmith {
namespace {

// What the trap does with each number: go on, or end naming the error and the file.
TEST(ErrorTrapTest, GoesOnOnlyAfterTheNameErrors) {
  struct Case {
    int number;
    bool goesOn;
    const char* line;  // the end's line when the program ends
  };
  const Case cases[] = {
      {kBadFileNameOrNumber, true, ""},
      {kFileNotFound, true, ""},
      {kPathFileAccessError, true, ""},
      {kPathNotFound, true, ""},
      {kIllegalFunctionCall, false, "Illegal function call: F.BBS"},
      {kOutOfMemory, false, "Out of memory: F.BBS"},
      {kTooManyFiles, false, "Too many files: F.BBS"},
      {kFileAlreadyOpen, false, "File already open: F.BBS"},
      {kDeviceIoError, false, "Device I/O error: F.BBS"},
      {kDiskFull, false, "Disk full: F.BBS"},
      {kInputPastEndOfFile, false, "Input past end of file: F.BBS"},
      {kPermissionDenied, false, "Permission denied: F.BBS"},
      {99, false, "Unknown error: F.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ErrorTrap trap;
    try {
      trap.TrapError(c.number, "F.BBS");
      EXPECT_TRUE(c.goesOn) << "the program went on";
    } catch (const ProgramEnd& end) {
      EXPECT_FALSE(c.goesOn) << "the program ended: " << end.message;
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message, c.line);
    }
    EXPECT_EQ(trap.LastErrorCode, c.number);
    EXPECT_EQ(ErrorTrap::IsRecoverable(c.number), c.goesOn);
  }
}

// EndWith ends the program even for the numbers TrapError goes on after, named the same way.
TEST(ErrorTrapTest, EndWithEndsForEveryNumber) {
  for (int number : {int(kPathFileAccessError), int(kFileNotFound), int(kDiskFull)}) {
    SCOPED_TRACE(number);
    ErrorTrap trap;
    try {
      trap.EndWith(number, "C:\\EZY\\USERS.BBS");
      ADD_FAILURE() << "EndWith returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message, std::string(ErrorName(number)) + ": C:\\EZY\\USERS.BBS");
    }
    EXPECT_EQ(trap.LastErrorCode, number);
  }
  // Without a file the line is the error's name alone.
  try {
    ErrorTrap().EndWith(kDiskFull);
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.message, "Disk full");
  }
}

TEST(ErrorTrapTest, NormalAndSignalEndsCarryTheirStatusAndNoLine) {
  struct Case {
    void (*end)();
    int status;
  };
  const Case cases[] = {
      {[] { ErrorTrap::EndProgram(); }, 0},
      {[] { ErrorTrap::EndBySignal(15); }, 143},
      {[] { ErrorTrap::EndBySignal(1); }, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    try {
      c.end();
      ADD_FAILURE() << "the end returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, c.status);
      EXPECT_EQ(end.message, "");
    }
  }
}

// A busy end asks to be tried again later, and says why.
TEST(ErrorTrapTest, ABusyEndIsStatus75WithItsLine) {
  try {
    ErrorTrap::EndBusy("another pass is at work on C:\\EZY\\USERS.BBS");
    ADD_FAILURE() << "the end returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 75);
    EXPECT_EQ(end.message, "another pass is at work on C:\\EZY\\USERS.BBS");
  }
}

}  // namespace
}  // namespace tagsmith
