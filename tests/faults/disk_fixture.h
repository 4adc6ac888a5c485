#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tests/support/mount.h"
#include "tests/support/temp_dir.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {

// The user base of the tests of a disk that fills during a pass.

constexpr size_t kPage = 4096;

// A user base on a small disk of its own that fills during a pass: a tmpfs of `size` ("1m")
// mounted over `drive`, the demo's files of 16 users with USERS.BBS made kUsers records long,
// of which only three stretches of real users have their pages (the rest are holes that each
// need a new page when written), then the rest of the disk filled but for eight pages.
// `beforeFill` writes what else the test keeps on that disk (a USERSEXT.BBS of its own) while
// there is room. A test whose tmpfs cannot be mounted skips itself: see mounted().
class SparseFullDisk {
 public:
  static constexpr size_t kUsers = 8192;
  static constexpr size_t kFreePages = 8;

  SparseFullDisk(const TempDir& drive, const char* size,
                 const std::function<void()>& beforeFill = {})
      : disk_("tmpfs", drive.path(), "tmpfs", 0, size), usersPath_(drive / kUsersFile) {
    if (disk_.mounted()) Make(drive, beforeFill);
  }

  bool mounted() const { return disk_.mounted(); }
  std::string error() const { return disk_.error(); }
  const std::string& usersPath() const { return usersPath_; }

  // The demo's real users at the record indices [first, first + count).
  static std::string DemoUsers(size_t first, size_t count) {
    std::string bytes(count * kRecord, '\0');
    uint8_t ext[192];
    for (size_t i = 0; i < count; ++i)
      MakeDemoUser(first + i, 3, reinterpret_cast<uint8_t*>(bytes.data()) + i * kRecord, ext);
    return bytes;
  }

 private:
  // The files, once the disk is mounted; a failure fails the test.
  void Make(const TempDir& drive, const std::function<void()>& beforeFill) {
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive.path(), 16, 3, &error)) << error;
    WriteSparse({{0, DemoUsers(0, 64)},
                 {4000 * kRecord, DemoUsers(4000, 32)},
                 {(kUsers - 32) * kRecord, DemoUsers(kUsers - 32, 32)}});
    if (beforeFill) beforeFill();
    FillLeaving(drive / "FILLER");
  }

  // Makes USERS.BBS kUsers records long with `pieces` (offset, bytes) written; the rest holes.
  void WriteSparse(const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    const int fd = open(usersPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << usersPath_;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kUsers * kRecord)), 0);
    for (const auto& [offset, bytes] : pieces)
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // Fills the disk through `path` until it is full, then gives back kFreePages pages.
  static void FillLeaving(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string page(kPage, 'F');
    off_t size = 0;
    while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
      size += static_cast<off_t>(kPage);
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_GT(size, static_cast<off_t>(kFreePages * kPage));
    ASSERT_EQ(ftruncate(fd, size - static_cast<off_t>(kFreePages * kPage)), 0);
    close(fd);
  }

  Mount disk_;
  std::string usersPath_;
};

}  // namespace tagsmith::testing
