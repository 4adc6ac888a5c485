#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {

// What the tests of a disk that fills during a run build their user base with.

constexpr size_t kPage = 4096;

// Writes `bytes` at `offset` of `path`, which is made `size` bytes long; the rest stays holes.
inline void WriteSparse(const std::string& path, uint64_t size,
                        const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [offset, bytes] : pieces)
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Fills the file system of `path` until it is full, then gives back `freePages` pages.
inline void FillLeaving(const std::string& path, size_t freePages) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string page(kPage, 'F');
  off_t size = 0;
  while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
    size += static_cast<off_t>(kPage);
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_GT(size, static_cast<off_t>(freePages * kPage));
  ASSERT_EQ(ftruncate(fd, size - static_cast<off_t>(freePages * kPage)), 0);
  close(fd);
}

// The demo's real users at the record indices [first, first + count).
inline std::string DemoUsers(size_t first, size_t count) {
  std::string bytes(count * kRecord, '\0');
  uint8_t ext[192];
  for (size_t i = 0; i < count; ++i)
    MakeDemoUser(first + i, 3, reinterpret_cast<uint8_t*>(bytes.data()) + i * kRecord, ext);
  return bytes;
}

}  // namespace tagsmith::testing
