#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tagsmith {

// Which processes have one file open, from the process list, without touching the opened files.
//
// Every descriptor of every process the program may look at is compared with the file by what
// the kernel says of the descriptor itself (/proc/PID/fdinfo: the inode and the mount; the link
// text of /proc/PID/fd where the kernel shows no inode), never by following the link to the file:
// a stat through the link would ask the opened file's file system, and one file open on a FUSE
// server that stopped answering (sshfs to a lost host) or on a hard NFS mount would hang the look
// in a sleep that no signal ends.

// A lock that a process holds on the file, as its descriptor's fdinfo lists it.
struct SeenLock {
  uint64_t start = 0;
  uint64_t end = 0;          // the last byte, inclusive (UINT64_MAX: to the end of any file)
  bool write = false;        // a write lock, else a read lock
  bool openFileOwn = false;  // an open-file-description lock (dosemu2's), else a process's
  bool Covers(uint64_t offset, uint64_t size) const {
    return size > 0 && start <= offset + size - 1 && offset <= end;
  }
};

// One process that has the file open.
struct Opener {
  long pid = 0;
  std::string program;          // the name of its executable (the link text's last part), else
                                // the kernel's name of the process
  std::vector<SeenLock> locks;  // the locks it holds on the file
};

struct OpenersSeen {
  std::vector<Opener> openers;  // by process number; this process is never one
  // Processes whose descriptors could not be looked at (another user's, unless the program runs
  // as root): any of them may have the file open.
  size_t unseen = 0;
  // Whether every process was looked at: false when the list cannot be read or hides process 1
  // (mounted with hidepid), when the time ran out or a signal asked the look to end.
  bool complete = false;
  bool cutByTime = false;
  bool cutBySignal = false;
};

struct OpenersLimits {
  std::chrono::milliseconds time{1000};  // the look ends after this, incomplete
  // Asked between two descriptors; true ends the look at once, incomplete. Unless given: an
  // ending signal arrived (SignalWatch).
  std::function<bool()> stop;
  std::string procRoot = "/proc";
};

// The processes other than this one that have the file of `file` (its host path, device and
// inode) open now. A snapshot: a process may open or close it the moment after.
OpenersSeen FindOpeners(const FileIdentity& file, const OpenersLimits& limits = {});

}  // namespace tagsmith
