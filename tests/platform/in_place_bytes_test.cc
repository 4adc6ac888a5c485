// Single bytes set in place through a shared mapping of the file: when the mapping is used and when
// the file is written instead (a hole, a file size limit, a range past the end, too few changes),
// that it sets exactly the bytes asked for, that a file cut short under it ends in Input past end
// of file without a crash or a byte beyond the new end, and that the file's sync makes the
// changes durable.
#include "platform/in_place_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "platform/posix_files.h"
#include "tests/support/mount.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using Decision = InPlaceBytes::Decision;
using testing::Mount;
using testing::TempDir;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kFileBytes = 1024 * kKiB;
// The hole of the sparse file: 128 KiB from 512 KiB on.
constexpr uint64_t kHoleBegin = 512 * kKiB;
constexpr uint64_t kHoleEnd = 640 * kKiB;

const char* Name(Decision decision) {
  switch (decision) {
    case Decision::kMapped:
      return "mapped";
    case Decision::kFewChanges:
      return "few changes";
    case Decision::kFileSystem:
      return "file system";
    case Decision::kHoles:
      return "holes";
    case Decision::kSizeLimit:
      return "size limit";
    case Decision::kPastEnd:
      return "past the end";
    case Decision::kNoMapping:
      return "no mapping";
    case Decision::kFaulted:
      return "faulted";
  }
  return "?";
}

uint8_t ByteAt(uint64_t offset) {
  return static_cast<uint8_t>(offset * 7 + offset / 4096);
}

// A file of kFileBytes whose byte at each offset is ByteAt(offset), written whole, or with its
// hole left unwritten. Returns the descriptor, open for reading and writing.
int MakeFile(const std::string& path, bool withHole) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fd;
  std::vector<uint8_t> bytes(kFileBytes);
  for (uint64_t at = 0; at < kFileBytes; ++at) bytes[at] = ByteAt(at);
  if (withHole) {
    if (ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0 ||
        pwrite(fd, bytes.data(), kHoleBegin, 0) != static_cast<ssize_t>(kHoleBegin) ||
        pwrite(fd, bytes.data() + kHoleEnd, kFileBytes - kHoleEnd, kHoleEnd) !=
            static_cast<ssize_t>(kFileBytes - kHoleEnd))
      return -1;
  } else if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return -1;
  }
  return fd;
}

std::vector<uint8_t> Contents(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
  return bytes;
}

// One change in every `stride` bytes from `begin` to `end`, at byte 94 of each 128: each byte
// inverted.
std::vector<ByteChange> Changes(uint64_t begin, uint64_t end, uint64_t stride = 256) {
  std::vector<ByteChange> changes;
  for (uint64_t at = begin / 128 * 128 + 94; at < end; at += stride)
    if (at >= begin) changes.push_back({at, static_cast<uint8_t>(~ByteAt(at))});
  return changes;
}

class InPlaceBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = MakeFile(dir_ / "USERS.BBS", true);
    ASSERT_GE(fd_, 0) << std::strerror(errno);
    InPlaceBytes probe(fd_);
    if (probe.Decide(0, 64 * kKiB, 1000) == Decision::kFileSystem)
      GTEST_SKIP() << "the temporary folder's file system is not one that overwrites in place";
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  TempDir dir_;
  int fd_ = -1;
};

TEST_F(InPlaceBytesTest, TheMappingIsUsedOnlyWhereAWriteCouldNotFailOtherwiseAndItPays) {
  struct Case {
    const char* name;
    uint64_t begin, end;
    size_t writes;
    rlim_t sizeLimit;  // RLIM_INFINITY for none
    Decision expected;
  };
  const Case cases[] = {
      {"a scattered block", 0, 64 * kKiB, 256, RLIM_INFINITY, Decision::kMapped},
      {"two writes on one page", 4096, 8192, 2, RLIM_INFINITY, Decision::kMapped},
      {"one write on one page", 4096, 8192, 1, RLIM_INFINITY, Decision::kFewChanges},
      {"two writes on two pages", 4000, 4200, 2, RLIM_INFINITY, Decision::kFewChanges},
      {"one write of a whole block", 0, 64 * kKiB, 1, RLIM_INFINITY, Decision::kFewChanges},
      {"one write fewer than pays", 0, 64 * kKiB, 31, RLIM_INFINITY, Decision::kFewChanges},
      {"as many as pay", 0, 64 * kKiB, 32, RLIM_INFINITY, Decision::kMapped},
      {"a single byte", 94, 95, 1, RLIM_INFINITY, Decision::kFewChanges},
      {"into the hole", kHoleBegin - 4096, kHoleBegin + 1, 1000, RLIM_INFINITY, Decision::kHoles},
      {"inside the hole", kHoleBegin + 4096, kHoleBegin + 8192, 1000, RLIM_INFINITY,
       Decision::kHoles},
      {"after the hole", kHoleEnd, kHoleEnd + 64 * kKiB, 1000, RLIM_INFINITY, Decision::kMapped},
      {"up to the end", kFileBytes - 64 * kKiB, kFileBytes, 1000, RLIM_INFINITY, Decision::kMapped},
      {"past the end", kFileBytes - 4096, kFileBytes + 1, 1000, RLIM_INFINITY, Decision::kPastEnd},
      {"a size limit before the range", 64 * kKiB, 128 * kKiB, 1000, 32 * kKiB,
       Decision::kSizeLimit},
      {"a size limit inside the range", 0, 64 * kKiB, 1000, 32 * kKiB, Decision::kSizeLimit},
      {"a size limit at its end", 0, 64 * kKiB, 1000, 64 * kKiB, Decision::kSizeLimit},
      {"a size limit beyond it", 0, 64 * kKiB, 1000, 64 * kKiB + 1, Decision::kMapped},
  };
  rlimit initial;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &initial), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rlimit limit = initial;
    limit.rlim_cur = c.sizeLimit;
    if (c.sizeLimit != RLIM_INFINITY || initial.rlim_cur != RLIM_INFINITY) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    InPlaceBytes bytes(fd_);
    const Decision decision = bytes.Decide(c.begin, c.end, c.writes);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &initial), 0);
    EXPECT_STREQ(Name(decision), Name(c.expected));
  }
}

TEST_F(InPlaceBytesTest, SetsExactlyTheBytesAskedForAsWritesWould) {
  // Through the mapping after the hole, and by writes where the mapping was not decided: the
  // same bytes either way, and no other byte of the file changes.
  const int written = MakeFile(dir_ / "WRITTEN", true);
  ASSERT_GE(written, 0);
  std::vector<uint8_t> expected = Contents(fd_);
  const uint64_t begin = kHoleEnd + 3 * 128, end = kHoleEnd + 200 * kKiB;
  const std::vector<ByteChange> changes = Changes(begin, end);
  for (const ByteChange& change : changes) expected[change.offset] = change.value;

  InPlaceBytes mapped(fd_);
  ASSERT_EQ(mapped.Decide(begin, end, changes.size()), Decision::kMapped);
  InPlaceBytes byWrites(written);
  ASSERT_EQ(byWrites.Decide(begin, end, 1), Decision::kFewChanges);
  for (InPlaceBytes* bytes : {&mapped, &byWrites}) {
    size_t set = 0;
    EXPECT_EQ(bytes->Set(changes, &set), kNoError);
    EXPECT_EQ(set, changes.size());
  }
  EXPECT_TRUE(Contents(fd_) == expected);
  EXPECT_TRUE(Contents(written) == expected);
  close(written);
}

TEST_F(InPlaceBytesTest, AFileCutShortUnderTheWindowEndsInInputPastEndWithNothingBeyondTheCut) {
  // Another program cuts the file after the mapping was decided: on a page boundary (the stores
  // beyond it fault), inside a page (the stores in the rest of that page land past the end) and
  // to nothing. The changes before the cut are made, none beyond it, the file keeps its new
  // length, and the rest goes by writes, which find the end.
  for (uint64_t cut : {256 * kKiB, 256 * kKiB + 1000, uint64_t{0}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const int fd = MakeFile(dir_ / "CUT", false);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> expected = Contents(fd);
    const std::vector<ByteChange> changes = Changes(0, 512 * kKiB);
    size_t before = 0;
    for (const ByteChange& change : changes)
      if (change.offset < cut) {
        expected[change.offset] = change.value;
        ++before;
      }
    expected.resize(cut);

    InPlaceBytes bytes(fd);
    ASSERT_EQ(bytes.Decide(0, 512 * kKiB, changes.size()), Decision::kMapped);
    const int other = open((dir_ / "CUT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(ftruncate(other, static_cast<off_t>(cut)), 0);
    close(other);
    size_t set = 99;
    EXPECT_EQ(bytes.Set(changes, &set), kInputPastEndOfFile);
    EXPECT_EQ(set, before);
    EXPECT_TRUE(Contents(fd) == expected) << "size " << Contents(fd).size();
    // A store that faulted leaves the mapping alone from then on.
    EXPECT_EQ(bytes.Decide(0, 4096, 100), Decision::kFaulted);
    close(fd);
  }
}

int g_busRaised = 0;
void CountBus(int) {
  ++g_busRaised;
}

TEST(StoreCatchingFaultsTest, CountsTheStoresBeforeAFaultAndGivesSigbusBackToTheHandlerBefore) {
  TempDir dir;
  const std::string path = dir / "ONE-PAGE";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(ftruncate(fd, page), 0);
  // Two pages mapped over a file of one: a store to the second faults.
  void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  struct sigaction counting {
  }, before{};
  counting.sa_handler = CountBus;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &counting, &before), 0);

  const uint64_t p = static_cast<uint64_t>(page);
  const std::vector<ByteChange> changes = {{10, 1}, {p - 1, 2}, {p, 3}, {p + 1, 4}};
  bool faulted = false;
  EXPECT_EQ(StoreCatchingFaults(static_cast<uint8_t*>(mapped), 0, 2 * p, changes, &faulted), 2u);
  EXPECT_TRUE(faulted);
  EXPECT_EQ(StoreCatchingFaults(static_cast<uint8_t*>(mapped), 0, 2 * p,
                                std::span(changes).first(2), &faulted),
            2u);
  EXPECT_FALSE(faulted);
  EXPECT_EQ(g_busRaised, 0) << "a fault of the window reached the program's handler";

  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &CountBus) << "the handler before is not back";
  raise(SIGBUS);
  EXPECT_EQ(g_busRaised, 1);
  sigaction(SIGBUS, &before, nullptr);
  munmap(mapped, 2 * page);
  uint8_t first[2] = {};
  ASSERT_EQ(pread(fd, first, 1, 10), 1);
  ASSERT_EQ(pread(fd, first + 1, 1, page - 1), 1);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[1], 2);
  close(fd);
}

// cachestat has the same number on every architecture; older C libraries do not name it.
#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

// The page cache's count of a file's dirty pages (cachestat, Linux 6.5), or -1 when the host
// cannot tell.
long long DirtyPages(int fd) {
  struct {
    uint64_t offset, length;
  } range{0, 0};
  struct {
    uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
  } stat{};
  if (syscall(SYS_cachestat, fd, &range, &stat, 0) == 0) return static_cast<long long>(stat.dirty);
  return -1;
}

TEST(InPlaceBytesSyncTest, TheFilesSyncMakesTheBytesSetThroughTheMappingDurable) {
  TempDir dir;
  const std::string path = dir / "USERS.BBS";
  const int made = MakeFile(path, false);
  ASSERT_GE(made, 0);
  close(made);
  PosixStateFiles files;
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files.OpenFile(path, true, &file), 0);
  ASSERT_EQ(file->Sync(), 0);
  const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  if (DirtyPages(probe) < 0) GTEST_SKIP() << "the host cannot count the dirty pages of a file";
  ASSERT_EQ(DirtyPages(probe), 0);

  const std::vector<ByteChange> changes = Changes(0, 256 * kKiB);
  if (!file->CanSetBytes(0, 256 * kKiB, changes.size()))
    GTEST_SKIP() << "the temporary folder's file system is not one that overwrites in place";
  size_t set = 0;
  ASSERT_EQ(file->SetBytes(changes, &set), 0);
  ASSERT_EQ(set, changes.size());
  EXPECT_GT(DirtyPages(probe), 0) << "the bytes set are not in the page cache";
  EXPECT_EQ(file->Sync(), 0);
  EXPECT_EQ(DirtyPages(probe), 0) << "the sync left pages set through the mapping unwritten";
  close(probe);
}

TEST(InPlaceBytesHostFileTest, AFileOpenedForReadingNeverSetsBytes) {
  TempDir dir;
  const std::string path = dir / "USERS.BBS";
  const int fd = MakeFile(path, false);
  ASSERT_GE(fd, 0);
  close(fd);
  PosixStateFiles files;
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files.OpenFile(path, false, &file), 0);
  EXPECT_FALSE(file->CanSetBytes(0, 64 * kKiB, 1000));
  const ByteChange change{94, 1};
  size_t set = 99;
  EXPECT_EQ(file->SetBytes({&change, 1}, &set), kPathFileAccessError);
  EXPECT_EQ(set, 0u);
}

// The fault tests' full disk is a sparse USERS.BBS on a tmpfs: its holes are written, never
// mapped, so that a full disk is a failed write as before; its written pages may be mapped.
TEST(InPlaceBytesTmpfsTest, TheHolesOfASparseFileOnATmpfsAreWrittenNotMapped) {
  TempDir dir;
  Mount tmpfs("tagsmith-sparse", dir.path(), "tmpfs", 0, "size=4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted: " << tmpfs.error();
  const int fd = MakeFile(dir / "USERS.BBS", true);
  ASSERT_GE(fd, 0);
  InPlaceBytes bytes(fd);
  EXPECT_STREQ(Name(bytes.Decide(kHoleBegin, kHoleBegin + 64 * kKiB, 1000)),
               Name(Decision::kHoles));
  EXPECT_STREQ(Name(bytes.Decide(kHoleBegin - 64 * kKiB, kHoleBegin + 1, 1000)),
               Name(Decision::kHoles));
  EXPECT_STREQ(Name(bytes.Decide(0, 64 * kKiB, 1000)), Name(Decision::kMapped));
  close(fd);
}

}  // namespace
}  // namespace tagsmith
