#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "journal/journal_format.h"
#include "platform/files.h"
#include "userbase/user_record.h"

namespace tagsmith {

// A stretch of USERS.BBS with the journal's records in it, as read now.
struct RecordWindow {
  uint64_t firstRecord = 0;  // index of the first record read
  uint8_t* data = nullptr;   // `records` whole records from firstRecord on
  size_t records = 0;        // whole records read; an entry past them lies beyond the end
  std::span<const JournalEntry> entries;  // ascending, all from firstRecord on
};

// The most records a window holds (4 MiB of USERS.BBS).
inline constexpr size_t kWindowRecords = 32768;

// The end of the window that starts at entry `begin`: the entries after it that lie fewer than
// kWindowRecords records from its first.
size_t WindowEnd(std::span<const JournalEntry> entries, size_t begin);

// Whether record `first` and the window after it lie within a file the host can hold; records
// beyond are beyond the end, and not read.
inline bool WindowReachable(uint64_t first) {
  return first < UINT64_MAX / kUserRecordSize - kWindowRecords;
}

// Reads the journal after its header (`reader` has read it) and, for each stretch of at most
// kWindowRecords records that holds entries, reads USERS.BBS there and calls `visit`, which may
// change the bytes in `data`. Stops at the journal's end, or at the first non-zero number that
// `visit` returns or the first failed read of USERS.BBS, and returns it. Holds one window.
int WalkRecordWindows(JournalReader& reader, HostFile& users,
                      const std::function<int(const RecordWindow&)>& visit);

}  // namespace tagsmith
