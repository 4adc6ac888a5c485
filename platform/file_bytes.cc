#include "base/error_numbers.h"
#include "platform/files.h"

namespace tagsmith {

bool HostFile::CanSetBytes(uint64_t, uint64_t, size_t) {
  return false;
}

int HostFile::SetBytes(std::span<const ByteChange> changes, size_t* set) {
  *set = 0;
  const uint64_t size = Size();
  for (const ByteChange& change : changes) {
    if (change.offset >= size) return kInputPastEndOfFile;
    if (int error = WriteAt(change.offset, &change.value, 1)) return error;
    ++*set;
  }
  return kNoError;
}

}  // namespace tagsmith
