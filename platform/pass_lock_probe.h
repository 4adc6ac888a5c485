#pragma once

#include <string>

namespace tagsmith {

// Whether another pass holds the pass lock (record_locks.h) of the file at `hostPath` now, from
// the kernel's list of locks (`procRoot`/locks): the file itself is not opened, so a pass that
// holds it alone is not disturbed and nothing waits. False when it cannot be told (no such file,
// no list). A snapshot, asked before a pass takes anything of its own.
bool PassLockHeld(const std::string& hostPath, const std::string& procRoot = "/proc");

}  // namespace tagsmith
