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

  // Takes a write lease on the open file, which the kernel grants only while no other open of
  // the file exists anywhere on the host; while it is held, another program's open of the file
  // waits until it is given back. False when it cannot be had (another opener, a caller who does
  // not own the file, a file system without leases). The lease's signal never ends the program.
  virtual bool TakeLease() = 0;

  // Whether the lease is still held with nobody waiting for it: false once another program's
  // open broke it, or the kernel took it away. One call, cheap enough before every block.
  virtual bool LeaseHeld() = 0;

  // Gives the lease back; a waiting open goes on.
  virtual void ReleaseLease() = 0;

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
