#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "platform/record_locks.h"

namespace tagsmith::testing {

// Record locks as a test arranges them: a board that is there or not (no lease to be had), a
// lease that breaks at a chosen look, records busy for a number of tries, a share mode that
// denies writing. Counts
// every call and logs the record locks in order, and is told of the file's reads and writes so
// that a test can ask whether they happened under a lock.
class FakeRecordLocks : public RecordLocks {
 public:
  // Tries a busy record is refused before LockRecord gives up with 70, as the time out of a real
  // wait would.
  static constexpr int kTriesBeforeTimeout = 5;

  // What the fake shows.
  bool passHeldElsewhere = false;
  bool boardThere = false;      // another program has the file open: no lease
  int leaseBreaksAtQuery = -1;  // LeaseHeld is false from this look on (0 the first); -1 never
  bool denyWrite = false;
  std::map<uint64_t, int>
      busyTries;  // record offset: tries refused (kTriesBeforeTimeout or more: 70)
  // Called once a record lock is had, before the program reads the record: the board's own change
  // just before ours.
  std::function<void(uint64_t offset)> onLocked;

  // What was asked.
  int passLocks = 0;
  int leaseTakes = 0;      // calls of TakeLease
  int leaseQueries = 0;    // calls of LeaseHeld
  int leaseReleases = 0;   // calls of ReleaseLease while it was held
  bool leaseHeld = false;  // now
  bool broken = false;     // a look found the lease broken: another program has the file open
  int shareModeChecks = 0;
  int recordLocks = 0;  // calls of LockRecord
  int recordUnlocks = 0;
  int waits = 0;  // calls of `waiting`
  // "lock 128", "read 128 128", "write 128 128", "unlock 128" in order; reads and writes only
  // while a record lock is held.
  std::vector<std::string> log;
  int unlockedWrites = 0;   // writes not wholly under a record lock held then
  int locksHeldAtMost = 0;  // record locks held at the same time, at most

  // Every call that takes or asks for a lock.
  int Calls() const {
    return passLocks + leaseTakes + leaseQueries + shareModeChecks + recordLocks + recordUnlocks;
  }

  int LockPass() override {
    ++passLocks;
    return passHeldElsewhere ? kPermissionDenied : kNoError;
  }
  bool TakeLease() override {
    ++leaseTakes;
    // The program whose open broke the lease keeps the file open.
    leaseHeld = !boardThere && !broken;
    return leaseHeld;
  }
  bool LeaseHeld() override {
    const int query = leaseQueries++;
    if (leaseBreaksAtQuery >= 0 && query >= leaseBreaksAtQuery) broken = true;
    return leaseHeld && !broken;
  }
  void ReleaseLease() override {
    if (leaseHeld) ++leaseReleases;
    leaseHeld = false;
  }
  int CheckShareModes() override {
    ++shareModeChecks;
    return denyWrite ? kPermissionDenied : kNoError;
  }
  int LockRecord(uint64_t offset, uint64_t size, const std::function<void()>& waiting) override {
    ++recordLocks;
    auto busy = busyTries.find(offset);
    if (busy != busyTries.end()) {
      const int refused = busy->second;
      for (int i = 0; i < refused && i < kTriesBeforeTimeout; ++i) {
        ++waits;
        if (waiting) waiting();
      }
      if (refused >= kTriesBeforeTimeout) return kPermissionDenied;
      busyTries.erase(busy);
    }
    held_[offset] = size;
    locksHeldAtMost = std::max(locksHeldAtMost, static_cast<int>(held_.size()));
    log.push_back("lock " + std::to_string(offset));
    if (onLocked) onLocked(offset);
    return kNoError;
  }
  void UnlockRecord(uint64_t offset, uint64_t) override {
    ++recordUnlocks;
    held_.erase(offset);
    log.push_back("unlock " + std::to_string(offset));
  }

  // Told by the memory file of each write and read.
  void NoteWrite(uint64_t offset, size_t size) {
    if (!Covered(offset, size)) ++unlockedWrites;
    Note("write", offset, size);
  }
  void NoteRead(uint64_t offset, size_t size) { Note("read", offset, size); }

 private:
  bool Covered(uint64_t offset, size_t size) const {
    for (const auto& [start, length] : held_)
      if (offset >= start && offset + size <= start + length) return true;
    return false;
  }

  void Note(const char* what, uint64_t offset, size_t size) {
    if (!held_.empty())
      log.push_back(std::string(what) + " " + std::to_string(offset) + " " + std::to_string(size));
  }

  std::map<uint64_t, uint64_t> held_;  // offset: size
};

}  // namespace tagsmith::testing
