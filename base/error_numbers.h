#pragma once

#include <string>
#include <string_view>

namespace tagsmith {

// The program's error numbers. Every failing host operation is reported as one of these.
enum ErrorNumber : int {
  kNoError = 0,
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kTooManyFiles = 67,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The fixed name of an error number ("Disk full"); "Unknown error" for a number without one.
std::string_view ErrorName(int number);

// The line that tells an error on a file: its name and the file, "Disk full: C:\EZY\USERS.BBS";
// the name alone when `fileName` is empty.
std::string ErrorLine(int number, std::string_view fileName = {});

}  // namespace tagsmith
