// Sharing USERS.BBS with a board, through the in-memory files and their fake locks: which locks a
// pass takes when, and that a record changed under its lock keeps the board's own change.
#include "userbase/user_file_sharing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "tests/support/memory_file_system.h"

namespace tagsmith {
namespace {

using testing::FakeRecordLocks;
using testing::MemoryFileSystem;

constexpr size_t kRecord = 128;
constexpr size_t kCounter = 100;  // a byte the board changes

class UserFileSharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bytes(4 * kRecord);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    files_.Add("USERS.BBS", bytes);
    Open();
  }
  void Open() {
    ASSERT_EQ(files_.OpenForUpdate("USERS.BBS", MemoryFileSystem::Missing::kFail, &users_), 0);
  }
  std::vector<uint8_t>& bytes() { return files_.Find("USERS.BBS")->bytes; }
  FakeRecordLocks& locks() { return files_.Find("USERS.BBS")->locks; }

  // Sets bit 0 of byte 94 of `record`, as a pass adding flag A1 does.
  static bool AddFlag(uint8_t* record) {
    record[94] |= 1;
    return true;
  }

  MemoryFileSystem files_;
  std::unique_ptr<HostFile> users_;
};

TEST_F(UserFileSharingTest, TheStartOfAPassTakesThePassLockAndLooksForTheBoard) {
  struct Case {
    const char* what;
    bool passHeldElsewhere, boardThere, denyWrite;
    int expected;
    bool shared;
    int presenceQueries, shareModeChecks;
  };
  const Case cases[] = {
      {"alone", false, false, false, 0, false, 1, 0},
      {"another pass", true, false, false, 70, false, 0, 0},
      {"a board", false, true, false, 0, true, 1, 1},
      {"a board denying writes", false, true, true, 70, true, 1, 1},
      {"a denying mode seen only with the board", false, false, true, 0, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    locks() = FakeRecordLocks{};
    locks().passHeldElsewhere = c.passHeldElsewhere;
    locks().boardThere = c.boardThere;
    locks().denyWrite = c.denyWrite;
    UserFileSharing sharing(*users_);
    EXPECT_EQ(sharing.Begin(), c.expected);
    EXPECT_EQ(sharing.shared(), c.shared);
    EXPECT_EQ(locks().passLocks, 1);
    EXPECT_EQ(locks().presenceQueries, c.presenceQueries);
    EXPECT_EQ(locks().shareModeChecks, c.shareModeChecks);
    EXPECT_EQ(locks().recordLocks, 0);
  }
}

TEST_F(UserFileSharingTest, AFileOpenForReadingAloneTakesNoLock) {
  files_.Find("USERS.BBS")->readOnly = true;
  Open();
  locks().boardThere = true;
  UserFileSharing sharing(*users_);
  EXPECT_EQ(sharing.Begin(), 0);
  EXPECT_EQ(locks().Calls(), 0);
}

TEST_F(UserFileSharingTest, ALockThatAppearsMakesThePassSharedFromThenOn) {
  locks().foreignLockFromQuery = 2;
  UserFileSharing sharing(*users_);
  ASSERT_EQ(sharing.Begin(), 0);
  const bool expected[] = {false, false, true, true};
  for (bool shared : expected) {
    EXPECT_EQ(sharing.BeforeWrites(), 0);
    EXPECT_EQ(sharing.shared(), shared);
  }
  EXPECT_EQ(locks().foreignQueries, 3) << "the look goes on once the pass is shared";
  EXPECT_EQ(locks().shareModeChecks, 1);

  locks() = FakeRecordLocks{};
  locks().foreignLockFromQuery = 0;
  locks().denyWrite = true;
  UserFileSharing denied(*users_);
  ASSERT_EQ(denied.Begin(), 0);
  EXPECT_EQ(denied.BeforeWrites(), 70) << "a board denying writes found by the look";
}

TEST_F(UserFileSharingTest, ARecordIsReadAfreshChangedAndWrittenUnderItsOwnLock) {
  // The board counts a call of user 2 between the pass's read of the block and its lock.
  locks().onLocked = [&](uint64_t offset) { ++bytes()[offset + kCounter]; };
  const std::vector<uint8_t> before = bytes();
  UserFileSharing sharing(*users_);
  bool written = false;
  ASSERT_EQ(sharing.UpdateRecord(2, AddFlag, {}, &written), 0);
  EXPECT_TRUE(written);
  const std::vector<std::string> log = {"lock 256", "read 256 128", "write 256 128", "unlock 256"};
  EXPECT_EQ(locks().log, log);
  EXPECT_EQ(locks().unlockedWrites, 0);
  std::vector<uint8_t> expected = before;
  expected[2 * kRecord + kCounter]++;
  expected[2 * kRecord + 94] |= 1;
  EXPECT_EQ(bytes(), expected) << "the board's change or the pass's was lost";
}

TEST_F(UserFileSharingTest, EveryWayARecordUpdateEndsLeavesTheRecordWholeAndUnlocked) {
  struct Case {
    const char* what;
    int busyTries;     // before the lock is had; FakeRecordLocks::kTriesBeforeTimeout: never
    size_t fileBytes;  // the file cut to this length before the update
    uint64_t faultAt;  // byte offset of a failing write, UINT64_MAX for none
    bool change;       // what the change says
    int expected;
    bool written;
  };
  constexpr int kNever = FakeRecordLocks::kTriesBeforeTimeout;
  constexpr uint64_t kNone = UINT64_MAX;
  const Case cases[] = {
      {"at once", 0, 4 * kRecord, kNone, true, 0, true},
      {"after waiting", 3, 4 * kRecord, kNone, true, 0, true},
      {"locked for the whole wait", kNever, 4 * kRecord, kNone, true, 70, false},
      {"nothing to change", 0, 4 * kRecord, kNone, false, 0, false},
      {"the file cut before the record", 0, 2 * kRecord, kNone, true, 62, false},
      {"the file cut inside the record", 0, 2 * kRecord + 60, kNone, true, 62, false},
      {"a write failing inside the record", 0, 4 * kRecord, 2 * kRecord + 50, true, kDeviceIoError,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    locks() = FakeRecordLocks{};
    if (c.busyTries > 0) locks().busyTries[2 * kRecord] = c.busyTries;
    bytes().resize(c.fileBytes);
    files_.faultOffset = c.faultAt;
    const std::vector<uint8_t> before = bytes();
    UserFileSharing sharing(*users_);
    int waits = 0;
    bool written = true;
    const auto change = [&](uint8_t* record) { return c.change && AddFlag(record); };
    EXPECT_EQ(sharing.UpdateRecord(
                  2, change, [&] { ++waits; }, &written),
              c.expected);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(waits, std::min(c.busyTries, kNever));
    std::vector<uint8_t> expected = before;
    if (c.written) expected[2 * kRecord + 94] |= 1;
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(locks().recordLocks, 1);
    EXPECT_EQ(locks().recordUnlocks, c.expected == 70 ? 0 : 1) << "a lock left behind";
    EXPECT_EQ(locks().unlockedWrites, 0);
  }
}

}  // namespace
}  // namespace tagsmith
