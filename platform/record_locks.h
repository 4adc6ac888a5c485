#pragma once

#include <cstdint>
#include <functional>

namespace tagsmith {

// Byte ranges of USERS.BBS with a meaning of their own.
//
// A pass holds a write lock on one byte at 2^62 for its whole length, so that one pass at a time
// changes a user base. DOS programs lock and read below 2^32 (their offsets have 32 bits), and
// the DOS emulators keep their share-mode markers on the bytes from 2^32 up to 2^32 + 5: 2^62 is
// far from both, and no record of a real file ever lies there.
constexpr uint64_t kPassLockOffset = uint64_t{1} << 62;
constexpr uint64_t kPassLockLength = 1;
// The share-mode byte of DOSBox-X: a process-associated read lock there means the board opened
// the file denying others to write, a write lock that it denies them to read.
constexpr uint64_t kShareModeByte = uint64_t{1} << 32;
// The share-mode markers of dosemu2 builds from 2020 to 2023, set as open-file-description read
// locks: the bytes 2^32 + 2 and 2^32 + 3 stand for the denying modes.
constexpr uint64_t kOldDenyMarkers = (uint64_t{1} << 32) + 2;
constexpr uint64_t kOldDenyMarkersLength = 2;

// How long a record that another program keeps locked is waited for.
struct LockWait {
  int retryMinMs = 50;  // each new try comes after a pause between these two
  int retryMaxMs = 100;
  int timeoutMs = 10000;  // then the record counts as held by another program
};

// The locks that a board running under a DOS emulator takes and honours on a file it shares,
// for one open file. Every lock is taken on the open file description the program reads and
// writes with, so that its own locks never count as another program's.
class RecordLocks {
 public:
  virtual ~RecordLocks() = default;

  // Takes the lock of one pass (kPassLockOffset) and keeps it until the file is closed.
  // Returns 0; 70 (Permission denied) when another pass holds it. On a file system that has no
  // such locks it returns 0 without a lock: nothing could coordinate there.
  virtual int LockPass() = 0;

  // Whether a board may be using the file: another process has it open, or another program holds
  // a lock on it, or it cannot be told (no process list to look at). A snapshot.
  virtual bool BoardMayBeThere() = 0;

  // Whether another program holds any lock on the file now: one query over the whole file, cheap
  // enough to ask before every block. A snapshot.
  virtual bool ForeignLockNow() = 0;

  // Tests (never takes) the share-mode markers. Returns 0, or 70 when one says that the board has
  // the file open denying others to write (or to read).
  virtual int CheckShareModes() = 0;

  // Locks the bytes [offset, offset + size) for writing, as the board locks a record: never
  // blocking, held only while the record is read, changed and written. While another program
  // holds any of them it tries again after a pause, calling `waiting` before each pause (it may
  // end the program); after the time of LockWait it returns 70. Other failures return their
  // error number.
  virtual int LockRecord(uint64_t offset, uint64_t size, const std::function<void()>& waiting) = 0;

  // Releases what LockRecord took.
  virtual void UnlockRecord(uint64_t offset, uint64_t size) = 0;
};

}  // namespace tagsmith
