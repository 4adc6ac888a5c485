// An undo shared with a board, on the crash model's files with fake record locks: each record it
// gives back is locked and read afresh, and left where the board changed it since the undo read
// its window (the pass's bit, or the whole user); the board's own changes stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/undo.h"
#include "tests/journal/journal_fixture.h"

namespace tagsmith::testing {
namespace {

constexpr uint64_t kRecords = 20;
constexpr uint8_t kMask = 4;

TEST(SharedUndo, ARecordTheBoardChangedBeforeItsLockIsLeftAndCounted) {
  struct Case {
    const char* what;
    uint64_t record;  // the record the board changes, just before the undo's lock on it
    size_t offset;    // the byte it changes
    uint8_t bits;     // flipped there
    uint64_t changedSince, movedOrReplaced;
  };
  const Case cases[] = {
      {"the pass's bit flipped back", 7, 94, kMask, 1, 0},
      {"another user in the record", 12, 3, 0x20, 0, 1},
      {"another byte of the record", 5, 100, 0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.Add(kUsersPath, PatternedUsers(kRecords));
    const Bytes before = UsersBytes(files);
    ASSERT_FALSE(
        JournaledPass(files, Operation::kInvert, kMask, [](uint64_t) { return true; }).empty());
    FakeRecordLocks& locks = files.Find(kUsersPath)->locks;
    locks.boardThere = true;
    Bytes expected = before;
    expected[c.record * kUserRecordSize + c.offset] ^= c.bits;
    if (c.changedSince + c.movedOrReplaced > 0)
      expected[c.record * kUserRecordSize + 94] ^= kMask;  // left as the pass and board left it
    locks.onLocked = [&](uint64_t offset) {
      if (offset == c.record * kUserRecordSize) UsersBytes(files)[offset + c.offset] ^= c.bits;
    };
    const std::vector<PassRecord> passes = Passes(files);
    ASSERT_EQ(passes.size(), 1u);
    const UndoOutcome outcome = UndoPass(files, kJournalFolder, passes[0], {});
    EXPECT_EQ(outcome.result, UndoOutcome::Result::kDone) << outcome.message;
    EXPECT_EQ(locks.recordLocks, static_cast<int>(kRecords)) << "not every record was locked";
    EXPECT_EQ(outcome.changedSince, c.changedSince);
    EXPECT_EQ(outcome.movedOrReplaced, c.movedOrReplaced);
    EXPECT_EQ(outcome.restored, kRecords - c.changedSince - c.movedOrReplaced);
    EXPECT_EQ(UsersBytes(files), expected);
  }
}

}  // namespace
}  // namespace tagsmith::testing
