// A journaled pass on the run engine: its block size, every change to USERS.BBS covered by a
// frame that was durable before the write was issued, and few syncs however large the base.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error_trap.h"
#include "flags/run_engine.h"
#include "journal/journal_writer.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/user_base_fixture.h"

namespace tagsmith::testing {
namespace {

constexpr const char* kFolder = "/state/tagsmith";
constexpr const char* kJournal = "/state/tagsmith/000001.journal";
constexpr const char* kUsers = "/bbs/USERS.BBS";

TEST(JournaledBlockRecords, AThirtySecondOfTheBaseWithinItsBounds) {
  const std::pair<uint64_t, size_t> cases[] = {
      {0, 512},                        // an empty base
      {512 * 32 * 128 - 128, 512},     // just below the least
      {512 * 32 * 128, 512},           // the least
      {1000000ull * 128, 31250},       // 32 blocks
      {1000000ull * 128 + 50, 31250},  // a remainder changes nothing
      {262144ull * 32 * 128, 262144},  // the most
      {100000000ull * 128, 262144},    // beyond it: more batches, no more memory
  };
  for (const auto& [bytes, records] : cases)
    EXPECT_EQ(JournaledBlockRecords(bytes), records) << bytes << " bytes";
}

// Whether user `i` of AddBase has a level of 40000 (else 10).
bool High(size_t i) {
  return (i / (1 + i % 7)) % 2 == 0;
}

// Users whose security levels alternate in runs of different lengths, so that the qualifying
// records under a level condition form many separate writes.
void AddBase(MemoryFileSystem& files, size_t count) {
  std::vector<UserRecord> users;
  users.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const bool high = High(i);
    users.push_back(
        MakeUser(high ? 40000 : 10, {static_cast<uint8_t>(i), 0, 0, 0}, static_cast<int>(i % 100)));
  }
  files.Add(kUsers, Concatenate(users));
}

// One pass as the program makes it, with its journal.
PassEnd RunPass(MemoryFileSystem& files, const FlagRequest& request,
                size_t mergeGap = RunOptions().mergeGap) {
  ErrorTrap trap;
  RunOptions options;  // blocks of 512, batched for the journal as the program does
  options.mergeGap = mergeGap;
  RunEngine engine(files, trap, request, options);
  EXPECT_EQ(engine.Open({kUsers, "/bbs/USERSEXT.BBS"}), OpenOutcome::kReady);
  std::unique_ptr<JournalWriter> journal;
  std::string path;
  EXPECT_EQ(
      JournalWriter::Create(files, kFolder, PassHeader(request, kUsers, engine.usersIdentity()),
                            &journal, &path),
      0);
  QuietRunFace face;
  return engine.Run(face, journal.get()).end;
}

// The records the journal names in its durable bytes alone, as a crash now would leave it.
std::set<uint64_t> DurablyJournaled(MemoryFileSystem& files) {
  std::set<uint64_t> records;
  const MemoryFileSystem::Node* node = files.Find(kJournal);
  if (node == nullptr || !node->entryDurable) return records;
  MemoryFileSystem copy;
  copy.Add("/copy", node->durable);
  std::unique_ptr<HostFile> file;
  copy.OpenHostPath("/copy", HostOpen::kRead, &file);
  for (const JournalEntry& entry : ReadWholeJournal(*file).entries) records.insert(entry.record);
  return records;
}

TEST(PassJournalOrder, EveryWriteOfUsersIsCoveredByAFrameDurableBeforeIt) {
  for (const Operation operation : {Operation::kAdd, Operation::kRemove, Operation::kInvert}) {
    for (const float condition : {0.0f, 1.0f}) {
      for (const size_t mergeGap : {size_t{0}, RunOptions().mergeGap}) {
        SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)) + " condition " +
                     std::to_string(condition) + " merge gap " + std::to_string(mergeGap));
        MemoryFileSystem files;
        AddBase(files, 40 * 512 + 77);  // batches of two blocks under each frame
        FlagRequest request = MakeFlagRequest('A', 3, operation, condition);
        request.minSecurity = 20000;
        int writes = 0;
        files.beforeWrite = [&](const std::string& path, uint64_t offset, size_t size) {
          if (path != kUsers) return;
          ++writes;
          const std::set<uint64_t> covered = DurablyJournaled(files);
          // A record between two that change goes back with its own bytes: only the records the
          // pass changes need their frame.
          for (uint64_t r = offset / 128; r * 128 < offset + size; ++r)
            ASSERT_TRUE(covered.count(r) || (condition == 1 && !High(r)))
                << "record " << r << " written before its frame was durable";
        };
        EXPECT_EQ(RunPass(files, request, mergeGap), PassEnd::kComplete);
        EXPECT_GT(writes, condition == 0 || mergeGap > 0 ? 3 : 100)
            << "too few writes to show anything";
      }
    }
  }
}

TEST(PassJournalOrder, APassOverManyUsersSyncsItsJournalAFewDozenTimes) {
  constexpr size_t kRecords = 100000;
  MemoryFileSystem files;
  AddBase(files, kRecords);
  ASSERT_EQ(RunPass(files, MakeFlagRequest('B', 1, Operation::kInvert)), PassEnd::kComplete);
  // The header, the end and the block frames: a frame for at most 2,048 records (the first
  // batch, where syncs cost little) and at least a thirty-second of the base in whole blocks of
  // 512 (3,584 records, the most, where they cost much). The folder once; USERS.BBS once at the
  // end.
  EXPECT_GE(files.syncCounts[kJournal], 2 + kRecords / 3584);
  EXPECT_LE(files.syncCounts[kJournal], 2 + (kRecords + 2047) / 2048);
  EXPECT_EQ(files.syncCounts[kFolder], 1);
  EXPECT_EQ(files.syncCounts[kUsers], 1);
}

}  // namespace
}  // namespace tagsmith::testing
