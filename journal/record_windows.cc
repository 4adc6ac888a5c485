#include "journal/record_windows.h"

#include <vector>

#include "userbase/user_record.h"

namespace tagsmith {

size_t WindowEnd(std::span<const JournalEntry> entries, size_t begin) {
  const uint64_t first = entries[begin].record;
  size_t end = begin;
  while (end < entries.size() && entries[end].record - first < kWindowRecords) ++end;
  return end;
}

int WalkRecordWindows(JournalReader& reader, HostFile& users,
                      const std::function<int(const RecordWindow&)>& visit) {
  std::vector<JournalEntry> entries;
  std::vector<uint8_t> buffer;
  while (reader.NextBlock(&entries)) {
    size_t begin = 0;
    while (begin < entries.size()) {
      const uint64_t first = entries[begin].record;
      const size_t end = WindowEnd(entries, begin);
      const uint64_t span = entries[end - 1].record - first + 1;
      const bool reachable = WindowReachable(first);
      buffer.resize(span * kUserRecordSize);
      const int64_t got =
          reachable ? users.ReadAt(first * kUserRecordSize, buffer.data(), buffer.size()) : 0;
      if (got < 0) return static_cast<int>(-got);
      RecordWindow window;
      window.firstRecord = first;
      window.data = buffer.data();
      window.records = static_cast<size_t>(got) / kUserRecordSize;
      window.entries = std::span<const JournalEntry>(entries).subspan(begin, end - begin);
      if (int error = visit(window)) return error;
      begin = end;
    }
  }
  return 0;
}

}  // namespace tagsmith
