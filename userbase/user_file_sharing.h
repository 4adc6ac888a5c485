#pragma once

#include <cstdint>
#include <functional>

#include "platform/files.h"
#include "platform/record_locks.h"

namespace tagsmith {

// How one pass (a run, an undo) shares USERS.BBS with a board that may be running.
//
// Without a board the pass writes as it likes, at full speed, and takes no record lock. With one
// (another process has the file open, holds a lock on it, or it cannot be told) the pass is
// shared: each record it writes is locked on its own, read afresh, changed and written, and
// unlocked at once, as the board's nodes do, so that neither side loses the other's update.
// Every pass holds the pass lock (record_locks.h), so one pass at a time changes a user base.
class UserFileSharing {
 public:
  // `users` is USERS.BBS opened for reading and writing; it must outlive this.
  explicit UserFileSharing(HostFile& users);

  // At the start of the pass, before anything is read: takes the pass lock and finds out whether
  // a board is there; when it is, tests the share modes. Returns 0, or 70 (Permission denied)
  // when another pass holds the user base or the board denies writing. A file open for reading
  // alone (a pass that writes nothing) takes no lock.
  int Begin();

  // Before a block's writes: one cheap look for another program's lock, which makes the pass
  // shared from here on (the share modes are then tested). Returns 0, or 70 as Begin.
  int BeforeWrites();

  // Whether the pass is shared now.
  bool shared() const { return shared_; }

  // Changes record `index` under a lock of its own: waits for the record while another program
  // holds it (`waiting` is called before each pause, and may end the program), reads it afresh,
  // lets `change` alter its 128 bytes and writes them back, then unlocks it. `change` returns
  // false to leave the record as it is. Returns 0 with *written telling whether it was written;
  // 70 when the record stayed locked for the whole wait; 62 when the file no longer holds the
  // whole record; the error number of a failed read or write. Nothing is written on an error but
  // a failed write, after which the part of the record that was stored gets its old bytes back.
  int UpdateRecord(uint64_t index, const std::function<bool(uint8_t* record)>& change,
                   const std::function<void()>& waiting, bool* written);

 private:
  int BecomeShared();

  HostFile& users_;
  RecordLocks* locks_;  // null for a file that has none: never shared
  bool shared_ = false;
};

}  // namespace tagsmith
