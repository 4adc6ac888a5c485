#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files.h"

namespace tagsmith {

// Single bytes of an open regular file changed in place through a shared mapping of a window of
// it: for a run that changes one byte in each of many records scattered over the file, one page
// fault per page (or per large page of the page cache) instead of a write per record, and no byte
// written but the changed ones. The page cache is one for every process, so the other bytes of
// those pages stay exactly what other programs write there meanwhile.
//
// A store to a mapping that the file cannot back raises SIGBUS instead of failing, so the mapping
// is used only where a write could not fail for want of room or of a limit: a file system that
// overwrites in place (ext2/3/4, xfs, tmpfs), no hole in the range, the range within the file and
// below the file size limit. A store that faults all the same (another program cut the file
// short meanwhile, a device error reading a page back in) is caught and ends that use of the
// mapping: the changes from there on go through single-byte writes, which report the error the
// host gives, and none is made beyond the end of the file.
//
// Changes made through the mapping are in the page cache as soon as they are stored: the page is
// marked dirty at its write fault, so fdatasync of the file (HostFile::Sync) makes them durable,
// as msync(MS_SYNC) would (on Linux that is an fdatasync of the range).
class InPlaceBytes {
 public:
  // `fd` is the file, open for reading and writing; it must stay open while this lives.
  explicit InPlaceBytes(int fd) : fd_(fd) {}
  ~InPlaceBytes() { Unmap(); }
  InPlaceBytes(const InPlaceBytes&) = delete;
  InPlaceBytes& operator=(const InPlaceBytes&) = delete;

  // Why bytes from `begin` to `end` may or may not be set through the mapping.
  enum class Decision {
    kMapped,      // they may: the window holding them is mapped
    kFewChanges,  // the writes they would take are too few to pay for the page faults
    kFileSystem,  // a file system that may need new blocks to overwrite (copy on write, network,
                  // FUSE, ...), or one that cannot be told
    kHoles,       // the range holds a hole (a sparse file), which needs new blocks when written
    kSizeLimit,   // a file size limit (RLIMIT_FSIZE) at or below the end of the range: a write
                  // there fails, a store to a mapping would not
    kPastEnd,     // the range reaches beyond the end of the file
    kNoMapping,   // the host refused the mapping
    kFaulted,     // a store faulted earlier: this file is changed by writes from then on
  };
  // Decides for the range, `writes` being the number of writes that would store it otherwise,
  // and maps its window when the answer is kMapped.
  Decision Decide(uint64_t begin, uint64_t end, size_t writes);

  // Sets the bytes of `changes` (offsets ascending) as HostFile::SetBytes promises; those inside
  // the window that Decide mapped through the mapping, any other with a single-byte write.
  int Set(std::span<const ByteChange> changes, size_t* set);

  // Takes the window away; the changes stay in the page cache.
  void Unmap();

 private:
  int SetByWrites(std::span<const ByteChange> changes, size_t* set);
  uint64_t FileSize() const;

  int fd_;
  int fileSystemAllowed_ = -1;  // -1 not asked yet, else 0 or 1
  bool faulted_ = false;
  uint8_t* window_ = nullptr;
  uint64_t windowStart_ = 0;  // the file offset of the window's first byte
  size_t windowLength_ = 0;
};

// Stores `changes` (offsets ascending, each within the `length` bytes mapped at `window`, whose
// first byte is file offset `windowStart`) with SIGBUS caught: returns how many were stored
// before one faulted, all of them when none did, and sets *faulted. Any other SIGBUS goes to the
// handler that was there before. The handler is the process's own for the time of the stores, so
// one thread at a time may store (the program has one).
size_t StoreCatchingFaults(uint8_t* window, uint64_t windowStart, size_t length,
                           std::span<const ByteChange> changes, bool* faulted);

}  // namespace tagsmith
