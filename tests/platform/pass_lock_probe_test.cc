// Whether another pass holds a user base, asked of the kernel's list of locks without opening
// the file.
#include "platform/pass_lock_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/record_locks.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::TempDir;

bool Lock(int fd, short type, uint64_t start, uint64_t length, int command = F_OFD_SETLK) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  return fcntl(fd, command, &lock) == 0;
}

TEST(PassLockProbeTest, OnlyAWriteLockOverThePassByteIsAnotherPass) {
  TempDir dir;
  const std::string path = dir.Write("USERS.BBS", std::string(1280, 'u'));
  const std::string other = dir.Write("OTHER.BBS", std::string(1280, 'u'));
  EXPECT_FALSE(PassLockHeld(path));
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const int otherFd = open(other.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Lock(fd, F_WRLCK, 128, 128));
  EXPECT_FALSE(PassLockHeld(path)) << "a record lock";
  ASSERT_TRUE(Lock(otherFd, F_WRLCK, kPassLockOffset, kPassLockLength));
  EXPECT_FALSE(PassLockHeld(path)) << "the pass lock of another file";
  ASSERT_TRUE(Lock(fd, F_WRLCK, kPassLockOffset, kPassLockLength));
  EXPECT_TRUE(PassLockHeld(path));
  ASSERT_TRUE(Lock(fd, F_UNLCK, kPassLockOffset, kPassLockLength));
  EXPECT_FALSE(PassLockHeld(path));
  ASSERT_TRUE(Lock(fd, F_UNLCK, 0, 0));
  ASSERT_TRUE(Lock(fd, F_WRLCK, 0, 0, F_SETLK)) << "a process's lock over every byte";
  EXPECT_TRUE(PassLockHeld(path));
  close(fd);
  close(otherFd);
  EXPECT_FALSE(PassLockHeld(path));
  EXPECT_FALSE(PassLockHeld(dir / "missing"));
  EXPECT_FALSE(PassLockHeld(""));
}

TEST(PassLockProbeTest, TheListIsReadAsTheKernelWritesIt) {
  TempDir dir;
  const std::string path = dir.Write("USERS.BBS", "u");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  char where[64];
  std::snprintf(where, sizeof where, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  const std::string at = std::string(where) + " 4611686018427387904 4611686018427387904\n";
  const std::pair<std::string, bool> cases[] = {
      {"1: OFDLCK ADVISORY  WRITE -1 " + at, true},
      {"1: OFDLCK ADVISORY  READ  -1 " + at, false},
      {"1: POSIX  ADVISORY  WRITE 77 " + at, true},
      {"1: -> OFDLCK ADVISORY  WRITE -1 " + at, false},  // one waiting for it
      {"1: FLOCK  ADVISORY  WRITE 77 " + at, false},
      {"1: LEASE  ACTIVE    WRITE 77 " + std::string(where) + " 0 EOF\n", false},
      {"1: OFDLCK ADVISORY  WRITE -1 " + std::string(where) + " 0 EOF\n", true},
      {"1: OFDLCK ADVISORY  WRITE -1 " + std::string(where) + " 0 4294967296\n", false},
      {"garbage\n", false},
  };
  for (const auto& [line, held] : cases) {
    SCOPED_TRACE(line);
    TempDir proc;
    proc.Write("locks", "2: POSIX  ADVISORY  WRITE 5 00:01:2 0 EOF\n" + line);
    EXPECT_EQ(PassLockHeld(path, proc.path()), held);
  }
}

}  // namespace
}  // namespace tagsmith
