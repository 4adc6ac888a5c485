#include "platform/posix_record_locks.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/error_numbers.h"
#include "platform/lease_stop.h"

namespace tagsmith {
namespace {

// The flock of the bracket is held by others for microseconds (dosemu2 around its test of a
// range and its I/O): it is tried again at once a few times, then after short pauses, and never
// waited for in a blocking call.
constexpr int kBracketYields = 20;
constexpr int kBracketTries = 200;
constexpr long kBracketPauseNs = 50'000;

struct flock Range(short type, uint64_t offset, uint64_t size) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(size);  // 0: to the end of every possible file
  return lock;
}

// Another program's lock that covers any of [offset, offset + size), as F_OFD_GETLK finds it:
// l_type F_UNLCK when there is none. Locks of this open file description are not reported.
struct flock FindLock(int fd, uint64_t offset, uint64_t size) {
  struct flock lock = Range(F_WRLCK, offset, size);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) lock.l_type = F_UNLCK;
  return lock;
}

// Failures that mean the file system keeps no such locks (a network share, say).
bool LocksUnsupported(int hostError) {
  return hostError == EINVAL || hostError == EOPNOTSUPP || hostError == ENOSYS ||
         hostError == ENOLCK;
}

void SleepNs(long ns) {
  timespec pause{ns / 1'000'000'000, ns % 1'000'000'000};
  nanosleep(&pause, nullptr);  // a signal cuts it short; the caller looks at the clock
}

}  // namespace

PosixRecordLocks::PosixRecordLocks(int fd, LockWait wait)
    : fd_(fd),
      wait_(wait),
      random_(static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(fd)) {}

int PosixRecordLocks::LockPass() {
  struct flock lock = Range(F_WRLCK, kPassLockOffset, kPassLockLength);
  if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) return kNoError;
  if (errno == EAGAIN || errno == EACCES) return kPermissionDenied;
  if (LocksUnsupported(errno)) return kNoError;
  return kPermissionDenied;
}

bool PosixRecordLocks::TakeLease() {
  // The break is told by SIGURG, whose default is to be ignored: the program learns of it from
  // F_GETLEASE before each block's writes, and no handler of its own ends it.
  if (fcntl(fd_, F_SETSIG, SIGURG) != 0) return false;
  if (fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) return false;
  NoteLease(fd_);
  return true;
}

bool PosixRecordLocks::LeaseHeld() {
  // While a break is pending the kernel answers with the type to give back to.
  return fcntl(fd_, F_GETLEASE) == F_WRLCK;
}

void PosixRecordLocks::ReleaseLease() {
  ForgetLease();
  fcntl(fd_, F_SETLEASE, F_UNLCK);
}

int PosixRecordLocks::CheckShareModes() {
  // DOSBox-X's byte is a process-associated lock, reported with its holder's process number (0
  // for a holder outside this process's namespace); dosemu2's own markers on the same byte are
  // open-file-description locks, reported as process -1, that stand for the mode of access, not
  // for a denial.
  const struct flock shareByte = FindLock(fd_, kShareModeByte, 1);
  if (shareByte.l_type != F_UNLCK && shareByte.l_pid != -1) return kPermissionDenied;
  if (FindLock(fd_, kOldDenyMarkers, kOldDenyMarkersLength).l_type != F_UNLCK)
    return kPermissionDenied;
  return kNoError;
}

PosixRecordLocks::Try PosixRecordLocks::TryLock(uint64_t offset, uint64_t size, int* hostError) {
  int tries = 0;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *hostError = errno;
      return Try::kFailed;
    }
    if (++tries == kBracketTries) return Try::kBusy;
    if (tries < kBracketYields) {
      sched_yield();
    } else {
      SleepNs(kBracketPauseNs);
    }
  }
  struct flock lock = Range(F_WRLCK, offset, size);
  int result;
  do {
    result = fcntl(fd_, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  const int error = result == 0 ? 0 : errno;
  flock(fd_, LOCK_UN);
  if (result == 0) return Try::kLocked;
  if (error == EAGAIN || error == EACCES) return Try::kBusy;
  *hostError = error;
  return Try::kFailed;
}

int PosixRecordLocks::PauseMs() {
  random_ = random_ * 1103515245u + 12345u;
  const int span = wait_.retryMaxMs - wait_.retryMinMs + 1;
  return wait_.retryMinMs + static_cast<int>((random_ >> 16) % static_cast<uint32_t>(span));
}

int PosixRecordLocks::LockRecord(uint64_t offset, uint64_t size,
                                 const std::function<void()>& waiting) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(wait_.timeoutMs);
  for (;;) {
    int hostError = 0;
    switch (TryLock(offset, size, &hostError)) {
      case Try::kLocked:
        return kNoError;
      case Try::kFailed:
        return kPermissionDenied;  // no lock can be had: the record is not written
      case Try::kBusy:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= end) return kPermissionDenied;
    if (waiting) waiting();
    const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(PauseMs()), end - now);
    SleepNs(static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count()));
  }
}

void PosixRecordLocks::UnlockRecord(uint64_t offset, uint64_t size) {
  struct flock lock = Range(F_UNLCK, offset, size);
  while (fcntl(fd_, F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
  }
}

LockWait LockWaitFrom(const std::string& seconds) {
  LockWait wait;
  if (seconds.empty()) return wait;
  char* end = nullptr;
  const double value = std::strtod(seconds.c_str(), &end);
  if (end == seconds.c_str() || *end != '\0' || !(value >= 0 && value <= 3600)) return wait;
  wait.timeoutMs = static_cast<int>(value * 1000 + 0.5);
  return wait;
}

}  // namespace tagsmith
