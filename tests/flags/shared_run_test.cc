// Passes shared with a board, on user bases in memory with fake record locks: which locks a pass
// takes without a board (its pass lock and the write lease) and with one (each qualifying record
// on its own), a lease that breaks part way, a record the board keeps locked, and what the faces
// see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "base/program_end.h"
#include "flags/replace_flags.h"
#include "flags/run_engine.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/reference_run.h"
#include "tests/support/screen_rows.h"
#include "tests/support/scripted_device.h"
#include "tests/support/user_base_fixture.h"
#include "tests/support/watched_file_system.h"

namespace tagsmith {
namespace {

using testing::Bytes;
using testing::FakeRecordLocks;
using testing::MakeUser;
using testing::MemoryFileSystem;
using testing::ReferenceRun;

constexpr char kUsers[] = "USERS.BBS";
constexpr size_t kRecord = 128;
constexpr size_t kCounter = 100;  // a byte of the record the board changes

// `count` users; every third one (0, 3, 6, ...) has a level of 500 and qualifies for AddB4.
Bytes Users(size_t count) {
  std::vector<UserRecord> users;
  for (size_t i = 0; i < count; ++i)
    users.push_back(MakeUser(i % 3 == 0 ? 500 : 20, {}, static_cast<int>(i)));
  return testing::Concatenate(users);
}

FlagRequest AddB4() {
  FlagRequest request = MakeFlagRequest('B', 4, Operation::kAdd, 1);
  request.minSecurity = 500;
  return request;
}

// A face that notes the records waited for, and the blocks.
class NotingFace : public QuietRunFace {
 public:
  void WaitingForRecord(uint64_t number) override { waits.push_back(number); }
  std::vector<uint64_t> waits;
};

struct SharedPass {
  explicit SharedPass(size_t users, RunOptions options = {})
      : engine(memory, trap, AddB4(), options) {
    before = Users(users);
    memory.Add(kUsers, before);
  }
  FakeRecordLocks& locks() { return memory.Find(kUsers)->locks; }
  Bytes& bytes() { return memory.Find(kUsers)->bytes; }
  PassOutcome Run() {
    EXPECT_EQ(engine.Open({kUsers, "USERSEXT.BBS"}), OpenOutcome::kReady);
    return engine.Run(face);
  }

  MemoryFileSystem memory;
  ErrorTrap trap;
  RunEngine engine;
  NotingFace face;
  Bytes before;
};

RunOptions Blocks(size_t records) {
  RunOptions options;
  options.blockRecords = records;
  return options;
}

TEST(SharedRunTest, WithoutABoardAPassTakesItsPassLockAndTheLeaseAndNoOther) {
  SharedPass pass(12, Blocks(4));  // three blocks, each with qualifying records
  const PassOutcome outcome = pass.Run();
  EXPECT_EQ(outcome.end, PassEnd::kComplete);
  EXPECT_FALSE(pass.engine.shared());
  EXPECT_EQ(pass.locks().passLocks, 1);
  EXPECT_EQ(pass.locks().leaseTakes, 1);
  EXPECT_EQ(pass.locks().leaseQueries, 3) << "one look before each block's writes";
  EXPECT_EQ(pass.locks().leaseReleases, 1) << "the lease is given back at the end";
  EXPECT_EQ(pass.locks().recordLocks, 0);
  EXPECT_EQ(pass.locks().shareModeChecks, 0);
  EXPECT_EQ(pass.bytes(), ReferenceRun(AddB4(), pass.before, {}));
}

TEST(SharedRunTest, ADryRunAsksForNoLockAtAll) {
  RunOptions options = Blocks(4);
  options.dryRun = true;
  SharedPass pass(12, options);
  pass.locks().boardThere = true;
  EXPECT_EQ(pass.Run().end, PassEnd::kComplete);
  EXPECT_EQ(pass.locks().Calls(), 0);
}

TEST(SharedRunTest, WithABoardEachQualifyingRecordIsLockedReadAfreshAndWrittenAlone) {
  SharedPass pass(12, Blocks(4));
  pass.locks().boardThere = true;
  // The board counts a call of each user the pass locks, just before the pass's lock.
  pass.locks().onLocked = [&](uint64_t offset) { ++pass.bytes()[offset + kCounter]; };
  const PassOutcome outcome = pass.Run();
  EXPECT_EQ(outcome.end, PassEnd::kComplete);
  EXPECT_TRUE(pass.engine.shared());
  EXPECT_EQ(outcome.counts.qualifying, 4u);
  EXPECT_EQ(pass.locks().shareModeChecks, 1);
  std::vector<std::string> log;
  std::vector<std::pair<uint64_t, size_t>> writes;
  Bytes expected = ReferenceRun(AddB4(), pass.before, {});
  for (uint64_t k : {0, 3, 6, 9}) {
    const std::string at = std::to_string(k * kRecord);
    log.insert(log.end(),
               {"lock " + at, "read " + at + " 128", "write " + at + " 128", "unlock " + at});
    writes.emplace_back(k * kRecord, kRecord);
    ++expected[k * kRecord + kCounter];
  }
  EXPECT_EQ(pass.locks().log, log);
  EXPECT_EQ(pass.memory.writes, writes) << "a record that does not qualify was written";
  EXPECT_EQ(pass.locks().unlockedWrites, 0);
  EXPECT_EQ(pass.locks().locksHeldAtMost, 1);
  EXPECT_EQ(pass.bytes(), expected) << "the board's calls or the pass's flags were lost";
}

// A command line's several flags, shared: each locked record gets every flag of the pass, and the
// bits the board changed meanwhile in the same flag bytes (and elsewhere) stay as the board left
// them.
TEST(SharedRunTest, SeveralFlagsOfASharedPassKeepTheBoardsOtherBitsOfTheirBytes) {
  FlagRequest request = AddB4();
  request.moreFlags = {{'A', 1, Operation::kAdd}, {'D', 8, Operation::kInvert}};
  MemoryFileSystem memory;
  const Bytes before = Users(12);
  memory.Add(kUsers, before);
  FakeRecordLocks& locks = memory.Find(kUsers)->locks;
  locks.boardThere = true;
  Bytes& bytes = memory.Find(kUsers)->bytes;
  // Just before the pass's lock the board flips flag 2 of set A and flag 5 of set B.
  locks.onLocked = [&](uint64_t offset) {
    bytes[offset + 94] ^= 0x02;
    bytes[offset + 95] ^= 0x10;
  };
  ErrorTrap trap;
  RunEngine engine(memory, trap, request, Blocks(4));
  NotingFace face;
  ASSERT_EQ(engine.Open({kUsers, "USERSEXT.BBS"}), OpenOutcome::kReady);
  const PassOutcome outcome = engine.Run(face);
  EXPECT_EQ(outcome.end, PassEnd::kComplete);
  EXPECT_TRUE(engine.shared());
  EXPECT_EQ(outcome.counts.qualifying, 4u);
  Bytes expected = before;
  for (size_t k : {0, 3, 6, 9}) {
    uint8_t* record = expected.data() + k * kRecord;
    record[94] = static_cast<uint8_t>((record[94] ^ 0x02) | 0x01);
    record[95] = static_cast<uint8_t>((record[95] ^ 0x10) | 0x08);
    record[97] ^= 0x80;
  }
  EXPECT_EQ(bytes, expected);
}

TEST(SharedRunTest, ALeaseBrokenPartWayMakesThePassSharedFromThatBlockOn) {
  SharedPass pass(24, Blocks(6));       // four blocks of six, two qualifying records in each
  pass.locks().leaseBreaksAtQuery = 2;  // seen before the third block's writes
  pass.Run();
  EXPECT_TRUE(pass.engine.shared());
  EXPECT_EQ(pass.locks().leaseReleases, 1) << "the lease was not given back at the break";
  EXPECT_EQ(pass.locks().shareModeChecks, 1);
  const std::vector<std::pair<uint64_t, size_t>> writes = {
      {0, 512},    {768, 512},                             // alone, the records between as read
      {1536, 128}, {1920, 128}, {2304, 128}, {2688, 128},  // each under its lock
  };
  EXPECT_EQ(pass.memory.writes, writes);
  EXPECT_EQ(pass.locks().unlockedWrites, 2);
  EXPECT_EQ(pass.locks().recordLocks, 4);
  EXPECT_EQ(pass.bytes(), ReferenceRun(AddB4(), pass.before, {}));
}

// Whether the host grants a write lease on a file of `path` (the owner, a local file system).
bool LeasesHere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) close(fd);
  return granted;
}

// A board that opens the file part way denying others to write: the pass stops before the
// second block's writes, and its counts are those of the first block, the failure at the first
// record it would have written.
TEST(SharedRunTest, ADenyingBoardSeenAtTheSecondBlockEndsThePassWithTheFirstBlocksCounts) {
  SharedPass pass(12, Blocks(4));  // 0 and 3 qualify in the first block, 6 in the second
  pass.locks().leaseBreaksAtQuery = 1;
  pass.locks().denyWrite = true;
  const PassOutcome outcome = pass.Run();
  EXPECT_EQ(outcome.end, PassEnd::kBusy);
  EXPECT_EQ(outcome.error, kPermissionDenied);
  EXPECT_EQ(outcome.counts.qualifying, 2u);
  EXPECT_EQ(outcome.counts.lastQualifying, 4u);
  EXPECT_EQ(outcome.counts.processed, 7u);
  Bytes expected = pass.before;
  const Bytes all = ReferenceRun(AddB4(), pass.before, {});
  std::copy(all.begin(), all.begin() + 4 * kRecord, expected.begin());
  EXPECT_EQ(pass.bytes(), expected);
}

TEST(SharedRunTest, ABoardThatOpensTheFilePartWayMakesAPassOnTheHostsFilesShared) {
  // The host's files and their real lease: another open of USERS.BBS (the board's) comes while
  // the second block is written; it breaks the lease (and, not waiting, fails).
  testing::UserBaseDir base;
  const Bytes before = Users(24);
  base.WriteUsers(before);
  if (!LeasesHere(base.usersPath())) GTEST_SKIP() << "no lease is granted on this file system";
  testing::FakeEnvironment environment;
  PosixFileSystem host(environment, true, base.dir().path());
  std::vector<std::pair<uint64_t, size_t>> writes;
  testing::WatchedFileSystem::Hooks hooks;
  hooks.beforeWrite = [&](const std::string&, uint64_t offset, const uint8_t*, size_t size,
                          HostFile&) {
    writes.emplace_back(offset, size);
    if (offset == 6 * kRecord) {
      const int board = open(base.usersPath().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      EXPECT_LT(board, 0) << "an open got past the pass's lease";
      EXPECT_EQ(errno, EWOULDBLOCK);
      if (board >= 0) close(board);
    }
    return 0;
  };
  testing::WatchedFileSystem watched(host, hooks);
  ErrorTrap trap;
  RunOptions options = Blocks(6);
  options.mergeGap = 2;  // the normal writes join the records between: a shared one never does
  RunEngine engine(watched, trap, AddB4(), options);
  ASSERT_EQ(engine.Open({base.usersPath(), base.usersExtPath()}), OpenOutcome::kReady);
  NotingFace face;
  EXPECT_EQ(engine.Run(face).end, PassEnd::kComplete);
  EXPECT_FALSE(engine.shared()) << "the lease was not taken again once the other open was gone";
  // The third block goes record by record; the open that broke the lease failed and left, so
  // the lease is had again before the fourth block is read.
  const std::vector<std::pair<uint64_t, size_t>> expected = {
      {0, 512},    {768, 512},   // alone: 0-3 and 6-9 in one write each
      {1536, 128}, {1920, 128},  // shared: each record on its own
      {2304, 512},               // alone again: 18-21
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(base.ReadUsers(), ReferenceRun(AddB4(), before, {}));
}

TEST(SharedRunTest, ARecordTheBoardKeepsLockedEndsThePassThereAsBusy) {
  SharedPass pass(24, Blocks(6));
  pass.locks().boardThere = true;
  pass.locks().busyTries[15 * kRecord] = FakeRecordLocks::kTriesBeforeTimeout;
  pass.locks().busyTries[9 * kRecord] = 2;  // waited for, then had
  const PassOutcome outcome = pass.Run();
  EXPECT_EQ(outcome.end, PassEnd::kBusy);
  EXPECT_EQ(outcome.error, kPermissionDenied);
  EXPECT_NE(outcome.why.find("record 16 "), std::string::npos) << outcome.why;
  EXPECT_EQ(outcome.fileName, kUsers);
  // Records 0, 3, 6, 9 and 12 written and counted; 15 is where the pass stopped.
  EXPECT_EQ(outcome.counts.qualifying, 5u);
  EXPECT_EQ(outcome.counts.lastQualifying, 13u);
  EXPECT_EQ(outcome.counts.processed, 16u);
  const std::vector<uint64_t> waits = {10, 10, 16, 16, 16, 16, 16};
  EXPECT_EQ(pass.face.waits, waits);
  Bytes expected = pass.before;
  const Bytes all = ReferenceRun(AddB4(), pass.before, {});
  std::copy(all.begin(), all.begin() + 15 * kRecord, expected.begin());
  EXPECT_EQ(pass.bytes(), expected);
}

TEST(SharedRunTest, AnotherPassOrABoardDenyingWritesEndsTheProgramBeforeAnythingIsRead) {
  struct Case {
    const char* what;
    bool passHeldElsewhere, boardThere, denyWrite;
    const char* why;
  };
  const Case cases[] = {
      {"another pass", true, false, false, "another pass is working on this user base: "},
      {"a board denying writes", false, true, true,
       "the board has the file open denying others to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    const Bytes before = Users(12);
    memory.Add(kUsers, before);
    FakeRecordLocks& locks = memory.Find(kUsers)->locks;
    locks.passHeldElsewhere = c.passHeldElsewhere;
    locks.boardThere = c.boardThere;
    locks.denyWrite = c.denyWrite;
    int reads = 0;
    testing::WatchedFileSystem::Hooks hooks;
    hooks.beforeRead = [&](const std::string&, uint64_t, size_t) {
      ++reads;
      return 0;
    };
    testing::WatchedFileSystem watched(memory, hooks);
    ErrorTrap trap;
    RunEngine engine(watched, trap, AddB4());
    try {
      engine.Open({kUsers, "USERSEXT.BBS"});
      ADD_FAILURE() << "the pass went on";
    } catch (const ProgramEnd& end) {
      // Busy, to be run again later: exit status 75 and why.
      EXPECT_EQ(end.status, kBusyStatus);
      EXPECT_NE(end.message.find(c.why), std::string::npos) << end.message;
    }
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_EQ(memory.Find(kUsers)->bytes, before);
  }
}

TEST(SharedRunTest, TheRowsStandStillWhileThePassWaits) {
  MemoryFileSystem memory;
  const Bytes before = Users(1200);
  memory.Add(kUsers, before);
  FakeRecordLocks& locks = memory.Find(kUsers)->locks;
  locks.boardThere = true;
  locks.busyTries[600 * kRecord] = FakeRecordLocks::kTriesBeforeTimeout;
  testing::ScriptedDevice device;
  Console console(device);
  std::vector<std::string> rowsAtWaits;
  // Each pause of the wait lets the device show the screen (and follow signals).
  device.OnProgress([&](const ScreenImage&) {
    if (locks.waits > 0) rowsAtWaits.push_back(console.RowText(19) + console.RowText(20));
  });
  ErrorTrap trap;
  UserBasePaths paths{kUsers, "USERSEXT.BBS"};
  RunCounters counters;
  const FlagRequest request = AddB4();
  RunContext run{console, memory, trap, request, paths, counters};
  EXPECT_THROW(ReplaceFlags(run), ProgramEnd);
  ASSERT_EQ(rowsAtWaits.size(), static_cast<size_t>(FakeRecordLocks::kTriesBeforeTimeout));
  // As the first block (records 1 to 512) left them: record 511 was its last qualifying one.
  const std::string blockDone =
      testing::Row("Record # 511  changed") + testing::Row("Record # 512  processed");
  for (const std::string& rows : rowsAtWaits) EXPECT_EQ(rows, blockDone);
  EXPECT_EQ(counters.changed, 200);
}

}  // namespace
}  // namespace tagsmith
