#include "platform/in_place_bytes.h"

#include <linux/magic.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/error_numbers.h"
#include "platform/posix_files.h"

namespace tagsmith {
namespace {

// The window: 2 MiB, aligned to as much in the file. A large page of the page cache that the
// window holds whole (2 MiB on x86-64 and on arm64 with 4 KiB pages) is then mapped by one fault,
// where a smaller window takes a fault for every 4 KiB of it.
constexpr uint64_t kWindowBytes = uint64_t{2} << 20;

// A write fault for a page costs about as much as two to four writes of a record where the page
// cache holds the file in small pages, and far less where it holds it in large ones (one fault a
// large page): the mapping is used where the range would take at least two writes for each page
// it spans, so that it is never much slower and often much faster.
constexpr uint64_t kWritesPerPage = 2;

// File systems that overwrite an existing block of a file in place, so that a store to a page
// of the file, once it has no hole, needs no new block.
constexpr int64_t kInPlaceFileSystems[] = {
    EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4 share it
    XFS_SUPER_MAGIC,
    TMPFS_MAGIC,
};

uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Where a store to the window jumps back to when it faults, while one is under way.
thread_local sigjmp_buf* t_resume = nullptr;
thread_local const uint8_t* t_windowBegin = nullptr;
thread_local const uint8_t* t_windowEnd = nullptr;
struct sigaction g_before;  // the SIGBUS handler in place before the stores

void OnBus(int signo, siginfo_t* info, void*) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  // si_code > 0: raised by the kernel for this thread's own access.
  if (t_resume != nullptr && info->si_code > 0 && at >= t_windowBegin && at < t_windowEnd)
    siglongjmp(*t_resume, 1);
  // Not a fault of the window: as if this handler had never been there. A fault elsewhere
  // happens again on return; a SIGBUS sent by another program is sent again.
  sigaction(SIGBUS, &g_before, nullptr);
  if (info->si_code <= 0) raise(signo);
}

}  // namespace

size_t StoreCatchingFaults(uint8_t* window, uint64_t windowStart, size_t length,
                           std::span<const ByteChange> changes, bool* faulted) {
  struct sigaction catching {};
  catching.sa_sigaction = OnBus;
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, so no mask is saved.
  catching.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&catching.sa_mask);
  sigaction(SIGBUS, &catching, &g_before);
  // Volatile, so that each store is made in order and the count never runs ahead of it.
  volatile uint8_t* const bytes = window;
  volatile size_t stored = 0;
  sigjmp_buf resume;
  *faulted = false;
  if (sigsetjmp(resume, 0) == 0) {
    t_windowBegin = window;
    t_windowEnd = window + length;
    t_resume = &resume;
    for (const ByteChange& change : changes) {
      bytes[change.offset - windowStart] = change.value;
      stored = stored + 1;
    }
  } else {
    *faulted = true;
  }
  t_resume = nullptr;
  sigaction(SIGBUS, &g_before, nullptr);
  return stored;
}

InPlaceBytes::Decision InPlaceBytes::Decide(uint64_t begin, uint64_t end, size_t writes) {
  if (faulted_) return Decision::kFaulted;
  const uint64_t pages = end > begin ? (end - 1) / PageSize() - begin / PageSize() + 1 : 1;
  if (writes < kWritesPerPage * pages) return Decision::kFewChanges;
  if (fileSystemAllowed_ < 0) {
    struct statfs fileSystem;
    fileSystemAllowed_ = 0;
    if (fstatfs(fd_, &fileSystem) == 0)
      for (int64_t magic : kInPlaceFileSystems)
        if (static_cast<int64_t>(fileSystem.f_type) == magic) fileSystemAllowed_ = 1;
  }
  if (fileSystemAllowed_ == 0) return Decision::kFileSystem;
  if (end <= begin || end > FileSize()) return Decision::kPastEnd;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return Decision::kSizeLimit;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= end) return Decision::kSizeLimit;
  // The first hole at or after `begin` (the end of the file counts as one) must lie at or
  // beyond `end`.
  const off_t hole = lseek(fd_, static_cast<off_t>(begin), SEEK_HOLE);
  if (hole < 0 || static_cast<uint64_t>(hole) < end) return Decision::kHoles;
  if (window_ == nullptr || begin < windowStart_ || end > windowStart_ + windowLength_) {
    Unmap();
    const uint64_t start = begin / kWindowBytes * kWindowBytes;
    const uint64_t stop = (end + kWindowBytes - 1) / kWindowBytes * kWindowBytes;
    void* mapped = mmap(nullptr, stop - start, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        static_cast<off_t>(start));
    if (mapped == MAP_FAILED) return Decision::kNoMapping;
    window_ = static_cast<uint8_t*>(mapped);
    windowStart_ = start;
    windowLength_ = stop - start;
  }
  return Decision::kMapped;
}

int InPlaceBytes::Set(std::span<const ByteChange> changes, size_t* set) {
  *set = 0;
  // The changes inside the window come first; the rest (none, when Decide mapped their range)
  // go by writes.
  size_t inside = 0;
  if (window_ != nullptr)
    while (inside < changes.size() && changes[inside].offset >= windowStart_ &&
           changes[inside].offset < windowStart_ + windowLength_)
      ++inside;
  if (inside > 0) {
    bool faulted = false;
    const size_t stored =
        StoreCatchingFaults(window_, windowStart_, windowLength_, changes.first(inside), &faulted);
    if (faulted) {
      // The file cannot back a page any more; from here on it is changed by writes, which tell
      // why.
      faulted_ = true;
      Unmap();
    }
    // A store beyond an end that another program cut the file back to is no change of the file:
    // its page is gone, or lies past the end and is never read as the file's.
    const uint64_t size = FileSize();
    size_t kept = 0;
    while (kept < stored && changes[kept].offset < size) ++kept;
    *set = kept;
    if (kept < stored || (faulted && changes[kept].offset >= size)) return kInputPastEndOfFile;
    if (!faulted && stored == changes.size()) return kNoError;
  }
  size_t more = 0;
  const int error = SetByWrites(changes.subspan(*set), &more);
  *set += more;
  return error;
}

int InPlaceBytes::SetByWrites(std::span<const ByteChange> changes, size_t* set) {
  *set = 0;
  for (const ByteChange& change : changes) {
    // A write at or beyond the end would make the file grow.
    if (change.offset >= FileSize()) return kInputPastEndOfFile;
    ssize_t n;
    do {
      n = pwrite(fd_, &change.value, 1, static_cast<off_t>(change.offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return TransferErrorNumber(errno);
    if (n == 0) return kDiskFull;
    ++*set;
  }
  return kNoError;
}

uint64_t InPlaceBytes::FileSize() const {
  struct stat status;
  if (fstat(fd_, &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

void InPlaceBytes::Unmap() {
  if (window_ == nullptr) return;
  munmap(window_, windowLength_);
  window_ = nullptr;
  windowLength_ = 0;
}

}  // namespace tagsmith
