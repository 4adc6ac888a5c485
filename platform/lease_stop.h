#pragma once

namespace tagsmith {

// The write lease a pass holds (posix_record_locks.h) is given back before the process stops: a
// stopped holder would keep every other open of the file waiting, a board node frozen, until
// the kernel breaks the lease after /proc/sys/fs/lease-break-time.

// Notes `fd` as holding the lease, until ForgetLease. While SIGTSTP has its default action, a
// handler of its own gives the lease back and then stops the process as the default does.
void NoteLease(int fd);
void ForgetLease();

// Gives the noted lease back now, as the program is about to stop. Safe in a signal handler.
void GiveLeaseBackBeforeStop();

}  // namespace tagsmith
