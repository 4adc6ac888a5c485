#pragma once

#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/record_locks.h"

namespace tagsmith {

// One open file of the host through a POSIX descriptor, with its record locks and lease
// (posix_record_locks.h). Both the board's files and the program's own are made here, with the
// same settings.

// What every host file of the program is opened with, read once from the environment.
struct HostFileSettings {
  LockWait lockWait;  // TAGSMITH_LOCK_WAIT
};
HostFileSettings HostFileSettingsFrom(const Environment& environment);

// Opens `hostPath` with `flags` (O_CLOEXEC and O_NOCTTY added). Only a regular file is one of the
// program's files: anything else is refused (75) before and after it is opened, and the open
// never waits. Returns 0 with the descriptor in *fd, minus the host's errno, or 75.
int OpenRegularFile(const std::string& hostPath, int flags, int* fd);

// The host file of the open descriptor `fd` (which it closes when destroyed), opened by
// `hostPath`; `writable` tells whether it was opened for writing.
std::unique_ptr<HostFile> MakePosixHostFile(int fd, bool writable, const std::string& hostPath,
                                            const HostFileSettings& settings);

// Whether `hostPath` is a directory.
bool IsDirectory(const std::string& hostPath);

// The folder that holds `hostPath`: "." for a name without a slash, "/" for one at the root.
std::string FolderOf(const std::string& hostPath);

// The error number of a failed open of a file of the host, from its errno. `directoryExists`
// tells whether the directory that holds the file exists (it decides ENOENT); `forUpdate` picks
// the outcome of the open for binary reading and writing where it differs from reading.
int OpenErrorNumber(int hostError, bool forUpdate, bool directoryExists);

// The error number of a failed read or write of an open file, from its errno.
int TransferErrorNumber(int hostError);

}  // namespace tagsmith
