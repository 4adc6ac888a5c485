// The locks and the lease a pass takes on USERS.BBS, on real files: two open file descriptions
// stand for the program and another program (a second pass, or a board under an emulator).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error_numbers.h"
#include "platform/posix_files.h"
#include "platform/posix_record_locks.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_environment.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

constexpr uint64_t kRecord = 128;
constexpr LockWait kShortWait{1, 2, 200};  // busy records given up after 200 ms

// One descriptor of its own (its own open file description) on the test's USERS.BBS.
class Opened {
 public:
  explicit Opened(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Opened() {
    if (fd_ >= 0) close(fd_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class RecordLocksTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.Write("USERS.BBS", std::string(10 * kRecord, 'u')); }

  // A lock on [offset, offset + size) through `fd`, of open-file-description or of process kind.
  static bool Take(int fd, short type, uint64_t offset, uint64_t size, bool ofd = true) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(size);
    return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &lock) == 0;
  }

  // Whether a program other than the open file description `fd` holds any lock on the file.
  static bool LockedByOther(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(RecordLocksTest, OnePassAtATimeAndTheOwnPassLockIsNoForeignLock) {
  Opened first(path_), second(path_);
  PosixRecordLocks pass(first.fd(), kShortWait), other(second.fd(), kShortWait);
  ASSERT_EQ(pass.LockPass(), kNoError);
  EXPECT_FALSE(LockedByOther(first.fd())) << "its own pass lock counted as another program's";
  EXPECT_TRUE(LockedByOther(second.fd())) << "a second pass does not see the first one's lock";
  EXPECT_EQ(other.LockPass(), kPermissionDenied);

  // The pass lock lies beyond every byte a DOS program locks or reads and every share-mode marker.
  struct flock dosRange {};
  dosRange.l_type = F_WRLCK;
  dosRange.l_whence = SEEK_SET;
  dosRange.l_len = static_cast<off_t>((uint64_t{1} << 32) + 16);
  ASSERT_EQ(fcntl(second.fd(), F_OFD_GETLK, &dosRange), 0);
  EXPECT_EQ(dosRange.l_type, F_UNLCK);
  EXPECT_EQ(other.LockRecord(0, kRecord, {}), kNoError) << "the pass lock kept a record locked";
  EXPECT_EQ(other.CheckShareModes(), kNoError);
}

TEST_F(RecordLocksTest, ThePassLockGoesWithTheFile) {
  FakeEnvironment environment;
  PosixFileSystem files(environment, true, dir_.path());
  Opened other(path_);
  PosixRecordLocks second(other.fd(), kShortWait);
  {
    std::unique_ptr<HostFile> users;
    ASSERT_EQ(files.Open("USERS.BBS", NameOpen::kUpdate, &users), kNoError);
    ASSERT_NE(users->locks(), nullptr);
    ASSERT_EQ(users->locks()->LockPass(), kNoError);
    EXPECT_EQ(second.LockPass(), kPermissionDenied);
  }
  EXPECT_EQ(second.LockPass(), kNoError) << "closing the file did not end the pass";
}

TEST_F(RecordLocksTest, ABusyRecordIsWaitedForThenRefused) {
  Opened first(path_), second(path_);
  PosixRecordLocks board(first.fd(), kShortWait), pass(second.fd(), kShortWait);
  ASSERT_EQ(board.LockRecord(3 * kRecord, kRecord, {}), kNoError);
  int waits = 0;
  EXPECT_EQ(pass.LockRecord(3 * kRecord, kRecord, [&] { ++waits; }), kPermissionDenied);
  EXPECT_GT(waits, 0) << "gave up without waiting";
  // Records beside it, and the same record once it is unlocked, are had at once.
  for (uint64_t record : {2, 4}) {
    EXPECT_EQ(pass.LockRecord(record * kRecord, kRecord, [&] { ADD_FAILURE() << record; }),
              kNoError);
    pass.UnlockRecord(record * kRecord, kRecord);
  }
  board.UnlockRecord(3 * kRecord, kRecord);
  EXPECT_EQ(pass.LockRecord(3 * kRecord, kRecord, {}), kNoError);
  EXPECT_TRUE(LockedByOther(first.fd()));
  pass.UnlockRecord(3 * kRecord, kRecord);
  EXPECT_FALSE(LockedByOther(first.fd())) << "the unlock left the record locked";
}

TEST_F(RecordLocksTest, ARecordReleasedDuringTheWaitIsHad) {
  Opened first(path_), second(path_);
  PosixRecordLocks board(first.fd(), kShortWait);
  PosixRecordLocks pass(second.fd(), LockWait{1, 2, 60'000});
  ASSERT_EQ(board.LockRecord(0, kRecord, {}), kNoError);
  int waits = 0;
  EXPECT_EQ(pass.LockRecord(0, kRecord,
                            [&] {
                              if (++waits == 3) board.UnlockRecord(0, kRecord);
                            }),
            kNoError);
  EXPECT_EQ(waits, 3);
}

TEST_F(RecordLocksTest, ProcessLocksOfTheOtherEmulatorConflictToo) {
  // Process-associated locks, as DOSBox-X takes them: they conflict with the pass's locks even
  // when the holder is this very process.
  Opened board(path_), second(path_);
  PosixRecordLocks pass(second.fd(), kShortWait);
  ASSERT_TRUE(Take(board.fd(), F_WRLCK, 5 * kRecord, kRecord, /*ofd=*/false));
  EXPECT_TRUE(LockedByOther(second.fd()));
  EXPECT_EQ(pass.LockRecord(5 * kRecord, kRecord, {}), kPermissionDenied);
  EXPECT_EQ(pass.LockRecord(6 * kRecord, kRecord, {}), kNoError);
}

TEST_F(RecordLocksTest, TheFlockBracketIsNeverWaitedOnForGoodAndNeverKept) {
  Opened board(path_), second(path_);
  PosixRecordLocks pass(second.fd(), kShortWait);
  // The board in the middle of its test of a range: it holds the bracket.
  ASSERT_EQ(flock(board.fd(), LOCK_EX), 0);
  EXPECT_EQ(pass.LockRecord(0, kRecord, {}), kPermissionDenied);
  // Once the bracket is free the lock is had, and the bracket is free again at once.
  PosixRecordLocks patient(second.fd(), LockWait{1, 2, 60'000});
  EXPECT_EQ(patient.LockRecord(0, kRecord, [&] { flock(board.fd(), LOCK_UN); }), kNoError);
  EXPECT_EQ(flock(board.fd(), LOCK_EX | LOCK_NB), 0) << "the pass kept the bracket";
  flock(board.fd(), LOCK_UN);
}

TEST_F(RecordLocksTest, ShareModeMarkersDenyWritingOnlyWhereTheyMeanIt) {
  constexpr uint64_t k32 = uint64_t{1} << 32;
  struct Case {
    const char* what;
    short type;
    uint64_t offset;
    bool ofd;
    int expected;
  };
  const Case cases[] = {
      {"DOSBox-X deny write", F_RDLCK, k32, false, kPermissionDenied},
      {"DOSBox-X deny read", F_WRLCK, k32, false, kPermissionDenied},
      {"dosemu2 mode of access on the same byte", F_RDLCK, k32, true, kNoError},
      {"dosemu2 mode of access", F_RDLCK, k32 + 1, true, kNoError},
      {"dosemu2 deny marker", F_RDLCK, k32 + 2, true, kPermissionDenied},
      {"dosemu2 deny marker", F_RDLCK, k32 + 3, true, kPermissionDenied},
      {"dosemu2 compatibility marker", F_RDLCK, k32 + 4, true, kNoError},
      {"a record lock", F_WRLCK, 0, false, kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.offset));
    Opened board(path_), second(path_);
    ASSERT_TRUE(Take(board.fd(), c.type, c.offset, 1, c.ofd));
    PosixRecordLocks pass(second.fd(), kShortWait);
    EXPECT_EQ(pass.CheckShareModes(), c.expected);
    // The test takes nothing: with the board's marker gone, a third program can lock them all.
    ASSERT_TRUE(Take(board.fd(), F_UNLCK, c.offset, 1, c.ofd));
    Opened third(path_);
    EXPECT_TRUE(Take(third.fd(), F_WRLCK, k32, 6));
  }
  Opened alone(path_);
  EXPECT_EQ(PosixRecordLocks(alone.fd(), kShortWait).CheckShareModes(), kNoError);
}

TEST_F(RecordLocksTest, ADenyingShareByteOfAProcessOutsideThisNamespaceStillDenies) {
  // The board's lock is reported with process number 0 to a pass in a namespace of its own (a
  // container): it is still a process-associated lock, not one of dosemu2's markers.
  Opened board(path_);
  ASSERT_TRUE(Take(board.fd(), F_RDLCK, uint64_t{1} << 32, 1, /*ofd=*/false));
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int answer = -1;  // the namespace cannot be had (not root)
    if (unshare(CLONE_NEWPID) == 0) {
      const pid_t inner = fork();
      if (inner == 0) {
        Opened own(path_);
        const int denied = PosixRecordLocks(own.fd(), kShortWait).CheckShareModes();
        _exit(write(result[1], &denied, sizeof denied) == sizeof denied ? 0 : 1);
      }
      waitpid(inner, nullptr, 0);
    } else if (write(result[1], &answer, sizeof answer) != sizeof answer) {
      _exit(1);
    }
    _exit(0);
  }
  close(result[1]);
  int answer = -2;
  const ssize_t got = read(result[0], &answer, sizeof answer);
  close(result[0]);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer));
  if (answer == -1) GTEST_SKIP() << "no pid namespace can be made here";
  EXPECT_EQ(answer, kPermissionDenied);
}

// Whether the host grants a write lease on the file at all (its owner, a local file system).
bool LeasesOn(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) close(fd);
  return granted;
}

TEST_F(RecordLocksTest, TheLeaseIsHadOnlyWhileNobodyElseHasTheFileOpenAndAnOpenBreaksIt) {
  if (!LeasesOn(path_)) GTEST_SKIP() << "no lease is granted on this file system";
  Opened own(path_);
  PosixRecordLocks pass(own.fd(), kShortWait);
  {
    Opened other(path_);  // another open file description, as a board's
    EXPECT_FALSE(pass.TakeLease()) << "a lease beside another open of the file";
  }
  ASSERT_TRUE(pass.TakeLease());
  EXPECT_TRUE(pass.LeaseHeld());

  // Another process opens the file: its open waits until the pass gives the lease back, and
  // the pass sees the break at its next look. The signal of the break ends nothing.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path_.c_str(), O_RDWR);
    char byte = fd >= 0 ? 'y' : 'n';
    _exit(write(ready[1], &byte, 1) == 1 ? 0 : 1);
  }
  close(ready[1]);
  bool broke = false;
  for (int i = 0; i < 2000 && !broke; ++i) {
    broke = !pass.LeaseHeld();
    if (!broke) usleep(1000);
  }
  EXPECT_TRUE(broke) << "the other open never broke the lease";
  char byte = 0;
  fcntl(ready[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(ready[0], &byte, 1), -1) << "the other open did not wait for the lease";
  pass.ReleaseLease();
  fcntl(ready[0], F_SETFL, 0);
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  EXPECT_FALSE(pass.LeaseHeld());
}

// Stopped with the lease held, a pass would keep every other open of the file waiting until the
// kernel breaks the lease: SIGTSTP gives it back first, and the stop is a stop all the same.
TEST_F(RecordLocksTest, AStopGivesTheLeaseBackBeforeTheProcessStops) {
  if (!LeasesOn(path_)) GTEST_SKIP() << "no lease is granted on this file system";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own, whose parent is in another group of the session: never an orphaned
    // group, which the kernel would not stop (a suite run from a script without job control).
    setpgid(0, 0);
    signal(SIGTSTP, SIG_DFL);
    Opened own(path_);
    PosixRecordLocks pass(own.fd(), kShortWait);
    if (!pass.TakeLease()) _exit(2);
    kill(getpid(), SIGTSTP);
    // Continued: the lease is gone, and the pass would go on shared.
    _exit(pass.LeaseHeld() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child did not stop (status " << status << ")";
  const int other = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(other, 0) << "an open waited for the lease of a stopped process";
  if (other >= 0) close(other);
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LockWaitTest, TheWaitComesFromItsVariable) {
  const std::pair<const char*, int> cases[] = {
      {"", 10000},    {"10", 10000}, {"0.5", 500},  {"0", 0},        {"20", 20000},
      {"abc", 10000}, {"-1", 10000}, {"5x", 10000}, {"3601", 10000}, {"nan", 10000},
  };
  for (const auto& [text, ms] : cases) {
    SCOPED_TRACE(text);
    const LockWait wait = LockWaitFrom(text);
    EXPECT_EQ(wait.timeoutMs, ms);
    EXPECT_EQ(wait.retryMinMs, 50);
    EXPECT_EQ(wait.retryMaxMs, 100);
  }
}

}  // namespace
}  // namespace tagsmith
