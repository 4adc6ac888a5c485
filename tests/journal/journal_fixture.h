/*
 * Fills a users file in memory and runs journaled passes over it, for tests that need journals
 * made the way a pass makes them. The file must be at kUsersPath before JournaledPass runs, since
 * the journal's header takes the file's identity from there. Each pass leaves its journal in
 * kJournalFolder, where Passes finds it. The MemoryFileSystem handed to each call is the only
 * state they share.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_writer.h"
#include "journal/pass_history.h"
#include "tests/support/memory_file_system.h"
#include "userbase/user_record.h"

namespace tagsmith::testing {

inline constexpr const char* kJournalFolder = "/state/tagsmith";
inline constexpr const char* kUsersPath = "/bbs/USERS.BBS";

using Bytes = std::vector<uint8_t>;

// `count` records whose bytes carry a pattern of their index, flag byte A (94) cycling through
// every value, plus `remainder` bytes after the last record.
inline Bytes PatternedUsers(size_t count, size_t remainder = 0) {
  Bytes bytes(count * kUserRecordSize + remainder);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 31 + i / kUserRecordSize * 7 + 3);
  // 37 is odd, so 256 consecutive records get each byte value once; record 7 gets 259 - 256 = 3.
  for (size_t r = 0; r < count; ++r) bytes[r * kUserRecordSize + 94] = static_cast<uint8_t>(r * 37);
  return bytes;
}

inline JournalHeader PassHeader(MemoryFileSystem& files, Operation operation, uint8_t mask) {
  JournalHeader header;
  header.usersName = "C:\\EZY\\USERS.BBS";
  std::unique_ptr<HostFile> users;
  files.OpenHostPath(kUsersPath, HostOpen::kRead, &users);
  header.users = users->Identity();
  header.operation = operation;
  header.flagSet = "A";
  header.flagOffset = 94;
  header.flagMask = mask;
  // The mask must be a single bit: 16 has four trailing zeros and gives flag number 5, while 0
  // would give 9.
  header.flagNumber = static_cast<uint32_t>(std::countr_zero(mask) + 1);
  header.edit = MakeFlagEdit(operation, {94, mask});
  header.words = "a pass of the tests";
  return header;
}

// A pass as the program makes one on flag byte 94: for every block of `blockRecords` records, the
// journal frame of its qualifying records is durable before their writes. Returns the journal's
// path.
inline std::string JournaledPass(MemoryFileSystem& files, Operation operation, uint8_t mask,
                                 const std::function<bool(uint64_t)>& qualifies,
                                 size_t blockRecords = 8, bool finish = true) {
  std::unique_ptr<JournalWriter> writer;
  std::string path;
  if (JournalWriter::Create(files, kJournalFolder, PassHeader(files, operation, mask), &writer,
                            &path) != 0)
    return {};
  std::unique_ptr<HostFile> users;
  files.Open(kUsersPath, NameOpen::kUpdate, &users);
  // Whole records only: a remainder after the last one takes no part in the pass.
  const uint64_t records = users->Size() / kUserRecordSize;
  JournalEnd end;
  for (uint64_t first = 0; first < records; first += blockRecords) {
    const uint64_t last = std::min<uint64_t>(records, first + blockRecords);
    writer->BeginBlock(first);
    std::vector<uint64_t> written;
    for (uint64_t r = first; r < last; ++r) {
      if (!qualifies(r)) continue;
      uint8_t record[kUserRecordSize];
      users->ReadAt(r * kUserRecordSize, record, kUserRecordSize);
      writer->Add(r, FlagBytes(record), NameFingerprint(record));
      written.push_back(r);
    }
    // If the frame cannot be made durable, the pass stops before this block's writes and the
    // journal gets no end frame.
    if (writer->CommitBlock() != 0) return path;
    for (uint64_t r : written) {
      uint8_t record[kUserRecordSize];
      users->ReadAt(r * kUserRecordSize, record, kUserRecordSize);
      const uint8_t old = record[94];
      record[94] = operation == Operation::kAdd      ? old | mask
                   : operation == Operation::kRemove ? old & ~mask
                                                     : old ^ mask;
      users->WriteAt(r * kUserRecordSize, record, kUserRecordSize);
      // Counted even when the flag already had the wanted state, so written can exceed changed.
      ++end.written;
      if (record[94] != old) ++end.changed;
      // Counted from 1, while the journal's entries count from 0.
      end.lastRecord = r + 1;
    }
    end.processed = last;
  }
  // The records are synced before the end frame, so the journal does not report the pass as ended
  // ahead of them.
  users->Sync();
  if (finish) writer->Finish(end);
  return path;
}

inline std::vector<PassRecord> Passes(MemoryFileSystem& files) {
  std::vector<PassRecord> passes;
  ListPasses(files, kJournalFolder, &passes);
  return passes;
}

// The pointer leads into passes, so keep the result of Passes in a variable that outlives it.
inline const PassRecord* PassNumbered(const std::vector<PassRecord>& passes, uint64_t number) {
  for (const PassRecord& pass : passes)
    if (pass.number == number) return &pass;
  return nullptr;
}

inline Bytes& UsersBytes(MemoryFileSystem& files) {
  return files.Find(kUsersPath)->bytes;
}

}  // namespace tagsmith::testing
