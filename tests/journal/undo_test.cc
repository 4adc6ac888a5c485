// The undo: exactly the pass's bit comes back, only where it still holds the value the pass
// left; everything else another program changed since stays; an undo is a pass of its own, so
// undoing it redoes; a journal of another file is refused unless forced.
#include "journal/undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "tests/journal/journal_fixture.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kRecords = 21;  // two blocks of 8 and five more

struct Fixture {
  MemoryFileSystem files;
  Bytes before;
  Fixture(size_t records = kRecords, size_t remainder = 50) {
    before = PatternedUsers(records, remainder);
    files.Add(kUsersPath, before);
  }
  UndoOutcome Undo(uint64_t number, UndoOptions options = {}) {
    const std::vector<PassRecord> passes = Passes(files);
    const PassRecord* pass = PassNumbered(passes, number);
    EXPECT_NE(pass, nullptr) << "no pass " << number;
    return pass ? UndoPass(files, kJournalFolder, *pass, options) : UndoOutcome{};
  }
};

std::string Describe(const UndoOutcome& o) {
  return "result " + std::to_string(static_cast<int>(o.result)) + " '" + o.message + "' " +
         std::to_string(o.restored) + "/" + std::to_string(o.changedSince) + "/" +
         std::to_string(o.beyondEnd);
}

TEST(Undo, GivesBackTheBytesBeforeEachOperationAndCondition) {
  struct Case {
    Operation operation;
    uint8_t mask;
    std::function<bool(uint64_t)> qualifies;
  };
  const std::function<bool(uint64_t)> all = [](uint64_t) { return true; };
  const std::function<bool(uint64_t)> some = [](uint64_t r) { return r % 3 != 1; };
  const std::function<bool(uint64_t)> none = [](uint64_t) { return false; };
  const Case cases[] = {
      {Operation::kAdd, 1, all},     {Operation::kRemove, 4, all},  {Operation::kInvert, 128, all},
      {Operation::kAdd, 2, some},    {Operation::kRemove, 8, some}, {Operation::kInvert, 16, some},
      {Operation::kInvert, 1, none},
  };
  for (const Case& c : cases) {
    Fixture f;
    JournaledPass(f.files, c.operation, c.mask, c.qualifies);
    if (c.qualifies(0)) {
      ASSERT_NE(UsersBytes(f.files), f.before);
    }
    const UndoOutcome outcome = f.Undo(1);
    const std::string what = "operation " + std::to_string(int(c.operation)) + " mask " +
                             std::to_string(c.mask) + ": " + Describe(outcome);
    EXPECT_EQ(outcome.result, UndoOutcome::Result::kDone) << what;
    EXPECT_EQ(UsersBytes(f.files), f.before) << what;
    EXPECT_EQ(outcome.changedSince + outcome.beyondEnd, 0u) << what;
  }
}

// Between the pass and its undo another program changes other records, other bits of the same
// byte, and the pass's own bit in some records, and the file loses its last record: after the
// undo exactly those changes remain.
TEST(Undo, LaterChangesSurvive) {
  Fixture f;
  JournaledPass(f.files, Operation::kInvert, 4, [](uint64_t) { return true; });
  Bytes& users = UsersBytes(f.files);
  Bytes expected = f.before;
  auto change = [&](size_t offset, uint8_t value) {
    users[offset] = value;
    expected[offset] = value;
  };
  change(2 * kUserRecordSize + 60, 0xEE);   // another byte of a record the pass wrote
  users[5 * kUserRecordSize + 94] ^= 0x81;  // other bits of the same flag byte
  expected[5 * kUserRecordSize + 94] ^= 0x81;
  users[7 * kUserRecordSize + 94] ^= 4;      // the pass's bit, back to its old value by hand
  users[9 * kUserRecordSize + 94] ^= 4 | 2;  // the pass's bit and another, changed since
  expected[9 * kUserRecordSize + 94] = users[9 * kUserRecordSize + 94];
  users.resize((kRecords - 1) * kUserRecordSize + 60);  // the last record is cut
  expected.resize(users.size());
  std::copy(users.end() - 60, users.end(), expected.end() - 60);

  const UndoOutcome outcome = f.Undo(1);
  ASSERT_EQ(outcome.result, UndoOutcome::Result::kDone) << Describe(outcome);
  EXPECT_EQ(UsersBytes(f.files), expected);
  EXPECT_EQ(outcome.restored, kRecords - 3);
  EXPECT_EQ(outcome.changedSince, 2u);  // records 7 and 9
  EXPECT_EQ(outcome.beyondEnd, 1u);
}

TEST(Undo, UndoingTheUndoRedoesAndTheHistoryFollows) {
  Fixture f;
  JournaledPass(f.files, Operation::kAdd, 32, [](uint64_t r) { return r % 2 == 0; });
  const Bytes afterPass = UsersBytes(f.files);
  ASSERT_EQ(f.Undo(1).result, UndoOutcome::Result::kDone);
  EXPECT_EQ(UsersBytes(f.files), f.before);
  {
    const std::vector<PassRecord> passes = Passes(f.files);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(StateOf(passes[0]), PassState::kUndone);
    EXPECT_EQ(passes[0].undoneBy, 2u);
    EXPECT_EQ(StateOf(passes[1]), PassState::kComplete);
    EXPECT_EQ(passes[1].header.kind, PassKind::kUndo);
    // The undo's end counts the records it wrote: those whose bit the pass really changed.
    size_t flipped = 0;
    for (size_t r = 0; r < kRecords; ++r)
      flipped += !std::equal(afterPass.begin() + r * kUserRecordSize,
                             afterPass.begin() + (r + 1) * kUserRecordSize,
                             f.before.begin() + r * kUserRecordSize);
    ASSERT_GT(flipped, 0u);
    ASSERT_TRUE(passes[1].end.has_value());
    EXPECT_EQ(passes[1].end->written, flipped);
    EXPECT_EQ(passes[1].end->changed, flipped);
    EXPECT_EQ(DefaultUndoTarget(passes), nullptr);  // the only pass is undone; undos are not taken
    // Undoing pass 1 again is refused: it is undone.
    EXPECT_EQ(UndoPass(f.files, kJournalFolder, passes[0], {}).result,
              UndoOutcome::Result::kRefused);
  }
  ASSERT_EQ(f.Undo(2).result, UndoOutcome::Result::kDone);
  EXPECT_EQ(UsersBytes(f.files), afterPass);
  const std::vector<PassRecord> passes = Passes(f.files);
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_EQ(StateOf(passes[0]), PassState::kComplete);
  EXPECT_EQ(StateOf(passes[1]), PassState::kUndone);
  EXPECT_EQ(passes[1].undoneBy, 3u);
  ASSERT_NE(DefaultUndoTarget(passes), nullptr);
  EXPECT_EQ(DefaultUndoTarget(passes)->number, 1u);
}

TEST(Undo, TheDefaultIsTheNewestPassNotUndone) {
  Fixture f;
  JournaledPass(f.files, Operation::kAdd, 1, [](uint64_t) { return true; });
  JournaledPass(f.files, Operation::kAdd, 2, [](uint64_t) { return true; });
  std::vector<PassRecord> passes = Passes(f.files);
  EXPECT_EQ(DefaultUndoTarget(passes)->number, 2u);
  ASSERT_EQ(f.Undo(2).result, UndoOutcome::Result::kDone);
  passes = Passes(f.files);
  EXPECT_EQ(DefaultUndoTarget(passes)->number, 1u);
  ASSERT_EQ(f.Undo(1).result, UndoOutcome::Result::kDone);
  EXPECT_EQ(UsersBytes(f.files), f.before);
}

TEST(Undo, APassCutShortIsUndoneAsFarAsItWent) {
  Fixture f;
  JournaledPass(
      f.files, Operation::kInvert, 64, [](uint64_t) { return true; }, 8,
      /*finish=*/false);
  const std::vector<PassRecord> passes = Passes(f.files);
  EXPECT_EQ(StateOf(passes[0]), PassState::kCutShort);
  ASSERT_EQ(f.Undo(1).result, UndoOutcome::Result::kDone);
  EXPECT_EQ(UsersBytes(f.files), f.before);
}

TEST(Undo, AnotherFileIsRefusedUnlessForced) {
  Fixture f;
  JournaledPass(f.files, Operation::kInvert, 1, [](uint64_t) { return true; });
  const Bytes afterPass = UsersBytes(f.files);
  // The file is replaced by a copy: the same bytes, another inode.
  f.files.Add(kUsersPath, afterPass);
  const UndoOutcome refused = f.Undo(1);
  EXPECT_EQ(refused.result, UndoOutcome::Result::kRefused);
  EXPECT_NE(refused.message.find("--force"), std::string::npos) << refused.message;
  EXPECT_EQ(UsersBytes(f.files), afterPass);
  EXPECT_EQ(Passes(f.files).size(), 1u);  // no journal for an undo that did not start

  const UndoOutcome forced = f.Undo(1, {.force = true});
  EXPECT_EQ(forced.result, UndoOutcome::Result::kDone) << Describe(forced);
  EXPECT_EQ(UsersBytes(f.files), f.before);

  // A file that is not there at all is a failure naming it.
  Fixture g;
  JournaledPass(g.files, Operation::kInvert, 1, [](uint64_t) { return true; });
  g.files.Remove(kUsersPath);
  const UndoOutcome missing = g.Undo(1);
  EXPECT_EQ(missing.result, UndoOutcome::Result::kFailed);
  EXPECT_EQ(missing.error, kFileNotFound);
  EXPECT_EQ(missing.fileName, kUsersPath);
}

// The undo's own journal cannot be made: nothing is written.
TEST(Undo, WithoutItsJournalNothingIsWritten) {
  Fixture f;
  JournaledPass(f.files, Operation::kInvert, 1, [](uint64_t) { return true; });
  const Bytes afterPass = UsersBytes(f.files);
  f.files.readOnlyFolders.insert(kJournalFolder);
  const UndoOutcome outcome = f.Undo(1);
  EXPECT_EQ(outcome.result, UndoOutcome::Result::kFailed);
  EXPECT_EQ(outcome.error, kPathFileAccessError);
  EXPECT_NE(outcome.message.find("--no-journal"), std::string::npos) << outcome.message;
  EXPECT_EQ(UsersBytes(f.files), afterPass);
  // Without a journal it goes.
  const UndoOutcome without = f.Undo(1, {.journal = false});
  EXPECT_EQ(without.result, UndoOutcome::Result::kDone) << Describe(without);
  EXPECT_EQ(UsersBytes(f.files), f.before);
}

// A write that fails ends the undo; the records before it are restored, and a second undo of the
// same pass finishes the job.
TEST(Undo, AFailedWriteEndsItAndASecondUndoFinishes) {
  for (uint64_t failAfter = 1; failAfter < 12; ++failAfter) {
    Fixture f;
    JournaledPass(f.files, Operation::kInvert, 2, [](uint64_t r) { return r % 4 != 3; });
    f.files.failAt = f.files.points + failAfter;
    f.files.failError = kDeviceIoError;
    const UndoOutcome first = f.Undo(1);
    if (first.result == UndoOutcome::Result::kDone) {
      EXPECT_EQ(UsersBytes(f.files), f.before) << "fault after " << failAfter;
      continue;
    }
    EXPECT_EQ(first.result, UndoOutcome::Result::kFailed) << "fault after " << failAfter;
    EXPECT_EQ(first.error, kDeviceIoError);
    const std::vector<PassRecord> passes = Passes(f.files);
    EXPECT_EQ(StateOf(passes[0]), PassState::kComplete) << "fault after " << failAfter;
    const UndoOutcome second = f.Undo(1);
    EXPECT_EQ(second.result, UndoOutcome::Result::kDone) << "fault after " << failAfter;
    EXPECT_EQ(UsersBytes(f.files), f.before) << "fault after " << failAfter;
  }
}

TEST(Undo, AJournalWithoutAHeaderIsRefused) {
  Fixture f;
  f.files.Add(std::string(kJournalFolder) + "/000001.journal", {'T', 'A', 'G'});
  const std::vector<PassRecord> passes = Passes(f.files);
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(StateOf(passes[0]), PassState::kUnreadable);
  EXPECT_EQ(DefaultUndoTarget(passes), nullptr);
  EXPECT_EQ(UndoPass(f.files, kJournalFolder, passes[0], {}).result, UndoOutcome::Result::kRefused);
  EXPECT_EQ(UsersBytes(f.files), f.before);
}

// A byte of a journal's third block frame (records 16 to 20) damaged, its end frame sound: the
// undo refuses it; with --force it undoes the sound frames, and the pass is partly undone, not
// undone, so that it may be undone again.
TEST(Undo, ADamagedJournalIsUndoneOnlyByForceAndThenPartly) {
  Fixture f;
  const std::string path =
      JournaledPass(f.files, Operation::kInvert, 1, [](uint64_t) { return true; });
  const Bytes afterPass = UsersBytes(f.files);
  Bytes& journal = f.files.Find(path)->bytes;
  std::vector<size_t> frameStarts;
  {
    size_t at = 12;
    while (at + 5 <= journal.size()) {
      frameStarts.push_back(at);
      const uint32_t length = journal[at + 1] | journal[at + 2] << 8 | journal[at + 3] << 16 |
                              static_cast<uint32_t>(journal[at + 4]) << 24;
      at += 5 + length + 4;
    }
  }
  ASSERT_EQ(frameStarts.size(), 5u);  // header, three blocks, end
  journal[frameStarts[3] + 7] ^= 0x10;
  std::vector<PassRecord> passes = Passes(f.files);
  EXPECT_EQ(passes[0].entries, 16u);
  EXPECT_EQ(passes[0].damagedFrame, 4u);
  EXPECT_EQ(StateText(passes[0]), "damaged at frame 4");

  UndoOutcome outcome = UndoPass(f.files, kJournalFolder, passes[0], {});
  EXPECT_EQ(outcome.result, UndoOutcome::Result::kRefused);
  EXPECT_NE(outcome.message.find("damaged at frame 4"), std::string::npos) << outcome.message;
  EXPECT_EQ(UsersBytes(f.files), afterPass);

  outcome = UndoPass(f.files, kJournalFolder, passes[0], {.force = true});
  ASSERT_EQ(outcome.result, UndoOutcome::Result::kDone) << Describe(outcome);
  EXPECT_EQ(outcome.restored, 16u);
  EXPECT_TRUE(outcome.partial);
  Bytes expected = f.before;
  std::copy(afterPass.begin() + 16 * kUserRecordSize, afterPass.end(),
            expected.begin() + 16 * kUserRecordSize);
  EXPECT_EQ(UsersBytes(f.files), expected);
  passes = Passes(f.files);
  EXPECT_EQ(StateOf(passes[0]), PassState::kPartlyUndone);
  EXPECT_EQ(StateText(passes[0]), "partly undone by 2");
  EXPECT_EQ(DefaultUndoTarget(passes), &passes[0]);
}

}  // namespace
}  // namespace tagsmith::testing
