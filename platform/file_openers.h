#pragma once

#include <cstdint>
#include <string>

namespace tagsmith {

enum class Openers {
  kNone,     // no other process has the file open
  kOthers,   // another process has it open
  kUnknown,  // the list of processes cannot be read, or it is hidden
};

// Whether a process other than this one has the file of `device` and `inode` open, by the look
// of proc_openers.h through `procRoot`. A process whose descriptors may not be read (another
// user's, unless this one runs as root) is passed over. kUnknown when the look could not see
// every process: `procRoot` cannot be listed or does not show process 1 (a process list mounted
// to hide the others), this process has no handle left to look with, or the look was cut short.
Openers FindOtherOpeners(uint64_t device, uint64_t inode, const std::string& procRoot = "/proc");

}  // namespace tagsmith
