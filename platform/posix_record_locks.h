#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/record_locks.h"

namespace tagsmith {

// The locks of one open file through fcntl's open-file-description locks, as dosemu2 maps a DOS
// record lock onto the host file; DOSBox-X's process-associated locks conflict with them. A
// record lock is set inside a flock bracket, so that it never falls between dosemu2's test of a
// range and its read or write of it. The descriptor stays the caller's.
class PosixRecordLocks : public RecordLocks {
 public:
  PosixRecordLocks(int fd, LockWait wait);

  int LockPass() override;
  bool TakeLease() override;
  bool LeaseHeld() override;
  void ReleaseLease() override;
  int CheckShareModes() override;
  int LockRecord(uint64_t offset, uint64_t size, const std::function<void()>& waiting) override;
  void UnlockRecord(uint64_t offset, uint64_t size) override;

 private:
  enum class Try { kLocked, kBusy, kFailed };
  Try TryLock(uint64_t offset, uint64_t size, int* hostError);
  int PauseMs();

  int fd_;
  LockWait wait_;
  uint32_t random_;  // for the pauses between tries
};

// The LockWait of the program: the defaults, with the time a busy record is waited for taken from
// `seconds` (the value of TAGSMITH_LOCK_WAIT) when it is a number of seconds from 0 to 3600,
// fractions allowed; any other text leaves the default of 10 seconds.
LockWait LockWaitFrom(const std::string& seconds);

}  // namespace tagsmith
