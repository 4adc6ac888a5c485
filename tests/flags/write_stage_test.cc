// The write stage on its own, through the in-memory files and their fake locks: which locks and
// lease a pass takes when, each way a shared record update ends, and the promises that have
// their one home here (the name checked before each block's writes and at the end, the sync of
// a pass of one record, a write that lands exactly at the end of the file, a board's flip of
// another bit of the same flag byte).
#include "flags/write_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "tests/support/memory_file_system.h"
#include "userbase/user_record.h"

namespace tagsmith {
namespace {

using testing::FakeRecordLocks;
using testing::MemoryFileSystem;

constexpr size_t kRecord = 128;
constexpr size_t kCounter = 100;  // a byte the board changes
constexpr uint32_t kA1 = 1;       // flag 1 of set A among the four flag bytes (byte 94, bit 0)
constexpr uint32_t kA2 = 2;       // flag 2 of set A: the same byte, another bit

// Sets `bits` of the records `records` asks for, in one stretch over the whole file.
class SetBits : public StageRequest {
 public:
  SetBits(std::vector<uint32_t> records, uint32_t bits, uint64_t fileRecords)
      : records_(std::move(records)), bits_(bits), fileRecords_(fileRecords) {}
  bool NextStretch(uint64_t* first, size_t* count) override {
    if (done_) return false;
    done_ = true;
    *first = 0;
    *count = fileRecords_;
    return true;
  }
  int Choose(const StageBlock& block, std::vector<StagedRecord>* staged, std::string*) override {
    for (uint32_t k : records_) {
      if (k >= block.count) continue;
      uint8_t* record = block.records + k * kRecord;
      const uint32_t before = FlagBytes(record);
      SetFlagBytes(record, before | bits_);
      staged->push_back({k, before, before | bits_});
    }
    return 0;
  }
  uint32_t touched() const override { return bits_; }
  bool Recheck(const StagedRecord& staged, uint8_t* record) override {
    return change && StageRequest::Recheck(staged, record);
  }
  bool change = true;  // what a shared recheck says

 private:
  std::vector<uint32_t> records_;
  uint32_t bits_;
  uint64_t fileRecords_;
  bool done_ = false;
};

class WriteStageTest : public ::testing::Test {
 protected:
  void SetUp() override { Fill(4); }
  void Fill(size_t records) {
    std::vector<uint8_t> bytes(records * kRecord);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 & 0xFE);
    files_.Add("USERS.BBS", bytes);
  }
  std::unique_ptr<WriteStage> Stage(StageOptions options = {}) {
    std::unique_ptr<HostFile> users;
    EXPECT_EQ(files_.Open("USERS.BBS", NameOpen::kUpdate, &users), 0);
    return std::make_unique<WriteStage>(std::move(users), "USERS.BBS", options);
  }
  // Begins a stage and runs `request` through it.
  PassOutcome Pass(StageRequest& request, StageOptions options = {}) {
    std::unique_ptr<WriteStage> stage = Stage(options);
    const PassOutcome begun = stage->Begin();
    if (begun.end != PassEnd::kComplete) return begun;
    return stage->Run(request, nullptr, face_);
  }
  std::vector<uint8_t>& bytes() { return files_.Find("USERS.BBS")->bytes; }
  FakeRecordLocks& locks() { return files_.Find("USERS.BBS")->locks; }

  MemoryFileSystem files_;
  QuietRunFace face_;
};

TEST_F(WriteStageTest, TheStartTakesThePassLockAndTheLeaseOrGoesShared) {
  struct Case {
    const char* what;
    bool passHeldElsewhere, boardThere, denyWrite;
    PassEnd end;
    bool shared;
    int leaseTakes, shareModeChecks;
  };
  const Case cases[] = {
      {"alone", false, false, false, PassEnd::kComplete, false, 1, 0},
      {"another pass", true, false, false, PassEnd::kBusy, false, 0, 0},
      {"a board", false, true, false, PassEnd::kComplete, true, 1, 1},
      {"a board denying writes", false, true, true, PassEnd::kBusy, true, 1, 1},
      {"a denying mode seen only with the board", false, false, true, PassEnd::kComplete, false, 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    locks() = FakeRecordLocks{};
    locks().passHeldElsewhere = c.passHeldElsewhere;
    locks().boardThere = c.boardThere;
    locks().denyWrite = c.denyWrite;
    std::unique_ptr<WriteStage> stage = Stage();
    const PassOutcome begun = stage->Begin();
    EXPECT_EQ(begun.end, c.end);
    if (c.end == PassEnd::kBusy) {
      EXPECT_EQ(begun.error, kPermissionDenied);
      EXPECT_FALSE(begun.why.empty());
    }
    EXPECT_EQ(stage->shared(), c.shared);
    EXPECT_EQ(stage->leasedAtStart(), !c.boardThere && !c.passHeldElsewhere);
    EXPECT_EQ(locks().passLocks, 1);
    EXPECT_EQ(locks().leaseTakes, c.leaseTakes);
    EXPECT_EQ(locks().shareModeChecks, c.shareModeChecks);
    EXPECT_EQ(locks().recordLocks, 0);
  }
}

TEST_F(WriteStageTest, AFileOpenForReadingAloneTakesNoLockAndNoLease) {
  files_.Find("USERS.BBS")->readOnly = true;
  locks().boardThere = true;
  EXPECT_EQ(Stage()->Begin().end, PassEnd::kComplete);
  EXPECT_EQ(locks().Calls(), 0);
}

TEST_F(WriteStageTest, TheShareCheckIsAskedWhenThePassGoesSharedAndMayRefuse) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "allowed");
    locks() = FakeRecordLocks{};
    locks().boardThere = true;
    int asked = 0;
    std::unique_ptr<WriteStage> stage = Stage();
    const PassOutcome begun = stage->Begin([&](RecordLocks&, std::string* why) {
      ++asked;
      if (!refuse) return 0;
      *why = "dosbox (pid 42) takes no locks";
      return static_cast<int>(kPermissionDenied);
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(begun.end, refuse ? PassEnd::kBusy : PassEnd::kComplete);
    EXPECT_EQ(begun.why, refuse ? "dosbox (pid 42) takes no locks" : "");
    EXPECT_EQ(locks().shareModeChecks, 0) << "the default check ran beside the given one";
  }
}

TEST_F(WriteStageTest, EveryWayASharedRecordUpdateEndsLeavesTheRecordWholeAndUnlocked) {
  struct Case {
    const char* what;
    int busyTries;     // before the lock is had; FakeRecordLocks::kTriesBeforeTimeout: never
    size_t cutTo;      // the file cut to this length once the record is locked; 0: not cut
    uint64_t faultAt;  // byte offset of a failing write, UINT64_MAX for none
    bool change;       // what the recheck says
    PassEnd end;
    bool written;
  };
  constexpr int kNever = FakeRecordLocks::kTriesBeforeTimeout;
  constexpr uint64_t kNone = UINT64_MAX;
  const Case cases[] = {
      {"at once", 0, 0, kNone, true, PassEnd::kComplete, true},
      {"after waiting", 3, 0, kNone, true, PassEnd::kComplete, true},
      {"locked for the whole wait", kNever, 0, kNone, true, PassEnd::kBusy, false},
      {"nothing to change", 0, 0, kNone, false, PassEnd::kComplete, false},
      {"the file cut before the record", 0, 2 * kRecord, kNone, true, PassEnd::kShrunk, false},
      {"the file cut inside the record", 0, 2 * kRecord + 60, kNone, true, PassEnd::kShrunk, false},
      {"a write failing inside the record", 0, 0, 2 * kRecord + 50, true, PassEnd::kWriteFailed,
       false},
      {"a write failing after 100 of its bytes", 0, 0, 2 * kRecord + 100, true,
       PassEnd::kWriteFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    locks() = FakeRecordLocks{};
    locks().boardThere = true;
    if (c.busyTries > 0) locks().busyTries[2 * kRecord] = c.busyTries;
    // The board counts a call of user 2 between the pass's read of the block and its lock, or
    // cuts the file.
    locks().onLocked = [&](uint64_t offset) {
      ++bytes()[offset + kCounter];
      if (c.cutTo != 0) bytes().resize(c.cutTo);
    };
    files_.faultOffset = c.faultAt;
    std::vector<uint8_t> expected = bytes();
    if (c.busyTries < kNever) ++expected[2 * kRecord + kCounter];
    if (c.cutTo != 0) expected.resize(c.cutTo);
    if (c.written) expected[2 * kRecord + 94] |= kA1;
    struct WaitingFace : QuietRunFace {
      void WaitingForRecord(uint64_t) override { ++waits; }
      int waits = 0;
    } face;
    SetBits request({2}, kA1, 4);
    request.change = c.change;
    std::unique_ptr<WriteStage> stage = Stage();
    ASSERT_EQ(stage->Begin().end, PassEnd::kComplete);
    const PassOutcome outcome = stage->Run(request, nullptr, face);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.counts.qualifying, c.written ? 1u : 0u);
    EXPECT_EQ(face.waits, std::min(c.busyTries, kNever));
    EXPECT_EQ(bytes(), expected) << "the board's change or the pass's was lost, or a record was "
                                    "left half written";
    EXPECT_EQ(locks().recordLocks, 1);
    EXPECT_EQ(locks().recordUnlocks, c.busyTries == kNever ? 0 : 1) << "a lock left behind";
    EXPECT_EQ(locks().unlockedWrites, 0);
  }
}

// The board flips flag A2 of a record the pass is about to add A1 to, in the same byte, after
// the pass read its block: the shared write changes only A1 of the record as it is now.
TEST_F(WriteStageTest, ABoardsFlipOfAnotherBitOfTheSameFlagByteSurvivesASharedPass) {
  locks().boardThere = true;
  locks().onLocked = [&](uint64_t offset) { bytes()[offset + 94] ^= kA2; };
  std::vector<uint8_t> expected = bytes();
  for (uint32_t k : {0, 3}) expected[k * kRecord + 94] = (expected[k * kRecord + 94] ^ kA2) | kA1;
  SetBits request({0, 3}, kA1, 4);
  EXPECT_EQ(Pass(request).end, PassEnd::kComplete);
  EXPECT_EQ(bytes(), expected);
}

TEST_F(WriteStageTest, AFileReplacedUnderItsNameStopsThePassBeforeTheNextWritesAndAtTheEnd) {
  struct Case {
    const char* what;
    bool replacedBefore;  // before the block's writes; otherwise after them, before the end
  };
  for (const Case& c : {Case{"before the writes", true}, Case{"at the end", false}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    files_.writes.clear();
    files_.Find("USERS.BBS")->replaced = c.replacedBefore;
    struct ReplacingFace : QuietRunFace {
      explicit ReplacingFace(MemoryFileSystem::File& file) : file_(file) {}
      void BlockDone(const RunCounts& counts, const BlockReport& block) override {
        QuietRunFace::BlockDone(counts, block);
        file_.replaced = true;
      }
      MemoryFileSystem::File& file_;
    } face(*files_.Find("USERS.BBS"));
    SetBits request({1}, kA1, 4);
    std::unique_ptr<WriteStage> stage = Stage();
    ASSERT_EQ(stage->Begin().end, PassEnd::kComplete);
    const PassOutcome outcome = stage->Run(request, nullptr, face);
    EXPECT_EQ(outcome.end, PassEnd::kReplaced);
    EXPECT_EQ(outcome.why, "the file was replaced during the pass");
    EXPECT_EQ(files_.writes.size(), c.replacedBefore ? 0u : 1u);
  }
}

TEST_F(WriteStageTest, APassOfOneRecordIsSyncedAndOneOfNoneIsNot) {
  for (const size_t records : {1u, 0u}) {
    SCOPED_TRACE(std::to_string(records) + " records written");
    SetUp();
    files_.syncs.clear();
    std::vector<uint32_t> staged;
    if (records == 1) staged.push_back(3);
    SetBits request(staged, kA1, 4);
    EXPECT_EQ(Pass(request).end, PassEnd::kComplete);
    EXPECT_EQ(files_.syncs.size(), records);
  }
}

// The last record of the file, written alone: the write ends exactly at the end of the file,
// which neither grows nor counts as cut short.
TEST_F(WriteStageTest, AWriteThatEndsExactlyAtTheEndOfTheFileIsNoShrinking) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    SetUp();
    locks() = FakeRecordLocks{};
    locks().boardThere = shared;
    std::vector<uint8_t> expected = bytes();
    expected[3 * kRecord + 94] |= kA1;
    SetBits request({3}, kA1, 4);
    EXPECT_EQ(Pass(request).end, PassEnd::kComplete);
    EXPECT_EQ(bytes(), expected);
  }
}

TEST_F(WriteStageTest, AFileCutShortSinceTheBlockWasReadIsNeverGrownBack) {
  SetBits request({1, 3}, kA1, 4);
  std::unique_ptr<WriteStage> stage = Stage();
  ASSERT_EQ(stage->Begin().end, PassEnd::kComplete);
  struct CuttingLog : StageLog {
    explicit CuttingLog(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void Note(const StageBlock&, std::span<const StagedRecord>) override {}
    int Commit() override {
      bytes_.resize(3 * kRecord + 10);
      return 0;
    }
    int Ended(const PassOutcome&) override { return 0; }
    const std::string& path() const override { return path_; }
    std::vector<uint8_t>& bytes_;
    std::string path_ = "journal";
  } log(bytes());
  const PassOutcome outcome = stage->Run(request, &log, face_);
  EXPECT_EQ(outcome.end, PassEnd::kShrunk);
  EXPECT_EQ(outcome.error, kInputPastEndOfFile);
  EXPECT_EQ(bytes().size(), 3 * kRecord + 10);
}

}  // namespace
}  // namespace tagsmith
