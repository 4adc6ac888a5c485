// The run engine without a screen: its options (block size, merge gap, dry run), the log the
// stage keeps ahead of each block's writes and at the end, and its counts, on user bases in
// memory.
#include "flags/run_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/reference_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_base_fixture.h"
#include "tests/support/watched_file_system.h"

namespace tagsmith {
namespace {

using testing::Bytes;
using testing::Groups;
using testing::MakeUser;
using testing::MakeUserExt;
using testing::MemoryFileSystem;
using testing::ReferenceRun;

constexpr char kUsers[] = "USERS.BBS";
constexpr char kUsersExt[] = "USERSEXT.BBS";

// Ten users; those of level 500 or more (records 1, 2, 3, 6 and 9) qualify for the security
// condition, and records 2 and 6 have flag 4 of set B already.
Bytes TenUsers() {
  const int levels[] = {10, 500, 900, 500, 20, 30, 65535, 0, 499, 501};
  std::vector<UserRecord> users;
  for (int i = 0; i < 10; ++i)
    users.push_back(
        MakeUser(levels[i], {0, static_cast<uint8_t>(i == 2 || i == 6 ? 8 : 0), 0, 0}, i));
  return testing::Concatenate(users);
}

FlagRequest AddB4(float condition = 1) {
  FlagRequest request = MakeFlagRequest('B', 4, Operation::kAdd, condition);
  request.minSecurity = 500;
  return request;
}

// What a pass told its face and its end hook, in order.
class RecordingFace : public RunFace {
 public:
  void BlockDone(const RunCounts& counts, const BlockReport& block) override {
    events.push_back("block " + std::to_string(block.firstRecord) + "+" +
                     std::to_string(block.records) + " q" + std::to_string(block.qualifying) +
                     (block.lastRecordQualified ? " last" : ""));
    last = counts;
  }
  void PassEnded(const PassOutcome& outcome) override {
    events.push_back("end");
    ended = outcome;
    last = outcome.counts;
  }
  std::vector<std::string> events;
  RunCounts last;
  PassOutcome ended;
};

// One pass of the engine over USERS.BBS and USERSEXT.BBS of `files`.
struct Pass {
  Pass(FileSystem& files, const FlagRequest& request, RunOptions options = {})
      : engine(files, trap, request, options) {}
  PassOutcome Run() {
    EXPECT_EQ(engine.Open({kUsers, kUsersExt}), OpenOutcome::kReady);
    return engine.Run(face);
  }
  ErrorTrap trap;
  RunEngine engine;
  RecordingFace face;
};

std::string Describe(const RunCounts& c) {
  return std::to_string(c.processed) + " processed, " + std::to_string(c.qualifying) +
         " qualifying, " + std::to_string(c.changed) + " changed, last " +
         std::to_string(c.lastQualifying);
}

TEST(RunEngineTest, CountsTellRecordsWrittenFromRecordsReallyChanged) {
  MemoryFileSystem memory;
  const Bytes users = TenUsers();
  memory.Add(kUsers, users);
  Pass pass(memory, AddB4());
  const PassOutcome outcome = pass.Run();
  EXPECT_EQ(outcome.end, PassEnd::kComplete);
  // Records 1, 2, 3, 6 and 9 qualify; 2 and 6 had the flag already.
  EXPECT_EQ(Describe(outcome.counts), "10 processed, 5 qualifying, 3 changed, last 10");
  EXPECT_EQ(memory.Find(kUsers)->bytes, ReferenceRun(AddB4(), users, {}));
  EXPECT_EQ(pass.face.events, (std::vector<std::string>{"block 0+10 q5 last", "end"}));
  EXPECT_EQ(memory.syncs, std::vector<std::string>{kUsers});
}

struct MergeCase {
  size_t mergeGap;
  std::vector<std::pair<uint64_t, size_t>> writes;  // {offset, size}
};

TEST(RunEngineTest, WritesOnlyRunsOfQualifyingRecordsUnlessAGapIsAllowed) {
  const std::vector<MergeCase> cases = {
      // The neighbours 1-3, then 6, then 9, and no record that does not qualify.
      {0, {{128, 384}, {768, 128}, {1152, 128}}},
      {1, {{128, 384}, {768, 128}, {1152, 128}}},
      // Gaps of two records (4-5 and 7-8) joined, with the bytes read from them.
      {2, {{128, 1152}}},
      // The default, while nobody else has the file open.
      {RunOptions().mergeGap, {{128, 1152}}},
  };
  const Bytes users = TenUsers();
  for (const MergeCase& c : cases) {
    SCOPED_TRACE("merge gap " + std::to_string(c.mergeGap));
    MemoryFileSystem memory;
    memory.Add(kUsers, users);
    RunOptions options;
    options.mergeGap = c.mergeGap;
    Pass(memory, AddB4(), options).Run();
    EXPECT_EQ(memory.writes, c.writes);
    EXPECT_EQ(memory.Find(kUsers)->bytes, ReferenceRun(AddB4(), users, {}));
  }
}

TEST(RunEngineTest, DryRunCountsAsThePassWouldAndOpensForReadingOnly) {
  for (float condition : {1.0f, 3.0f}) {
    SCOPED_TRACE("condition " + std::to_string(condition));
    FlagRequest request = AddB4(condition);
    request.groupLetter = "C";
    const Bytes users = TenUsers();
    const Bytes exts = testing::Concatenate(std::vector<UserExtRecord>{
        MakeUserExt(1970, 1, 1, Groups("C")), MakeUserExt(1970, 1, 1, Groups("AB")),
        MakeUserExt(1970, 1, 1, Groups("BC"))});
    MemoryFileSystem real;
    real.Add(kUsers, users);
    real.Add(kUsersExt, exts);
    const RunCounts wanted = Pass(real, request).Run().counts;

    MemoryFileSystem memory;
    memory.Add(kUsers, users).readOnly = true;  // a dry run needs no writing
    memory.Add(kUsersExt, exts);
    RunOptions options;
    options.dryRun = true;
    Pass pass(memory, request, options);
    const PassOutcome outcome = pass.Run();
    EXPECT_EQ(outcome.end, PassEnd::kComplete);
    EXPECT_EQ(Describe(outcome.counts), Describe(wanted));
    EXPECT_GT(wanted.qualifying, 0u);
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_TRUE(memory.syncs.empty());
    EXPECT_EQ(memory.Find(kUsers)->bytes, users);
    // USERSEXT.BBS is read to learn whether USERS.BBS is that very file, and again for its
    // records where the condition needs them.
    std::vector<std::string> opens = {std::string("read ") + kUsers,
                                      std::string("read ") + kUsersExt};
    if (condition == 3) opens.push_back(std::string("read ") + kUsersExt);
    EXPECT_EQ(memory.opens, opens);
  }
}

// A log that records what the stage tells it, and may refuse one block.
class RecordingLog : public StageLog {
 public:
  RecordingLog(MemoryFileSystem& memory, RecordingFace& face) : memory_(memory), face_(face) {}
  void Note(const StageBlock& block, std::span<const StagedRecord> staged) override {
    // The records about to be written, with flag byte B (95) before and after.
    std::string text = "at " + std::to_string(block.firstRecord) + ":";
    for (const StagedRecord& r : staged)
      text += " " + std::to_string(block.firstRecord + r.index) + " " +
              std::to_string(r.before >> 8 & 0xFF) + ">" + std::to_string(r.after >> 8 & 0xFF);
    blocks.push_back(text);
  }
  int Commit() override {
    writesBefore.push_back(memory_.writes.size());
    notesBefore.push_back(blocks.size());
    return blocks.size() - 1 == refuse ? kDiskFull : kNoError;
  }
  std::chrono::nanoseconds lastSyncTime() const override {
    const size_t commit = notesBefore.size() - 1;
    return commit < syncTimes.size() ? syncTimes[commit] : std::chrono::nanoseconds(0);
  }
  int Ended(const PassOutcome& outcome) override {
    ++ends;
    syncsAtEnd = memory_.syncs;
    ended = outcome;
    face_.events.push_back("log end " + std::to_string(outcome.error));
    return kNoError;
  }
  const std::string& path() const override { return path_; }

  size_t refuse = SIZE_MAX;  // the block refused, from 0
  std::vector<std::string> blocks;
  std::vector<size_t> writesBefore;
  std::vector<size_t> notesBefore;                  // the blocks noted before each commit
  std::vector<std::chrono::nanoseconds> syncTimes;  // what each commit says its sync took
  int ends = 0;
  std::vector<std::string> syncsAtEnd;
  PassOutcome ended;

 private:
  MemoryFileSystem& memory_;
  RecordingFace& face_;
  std::string path_ = "JOURNAL.TAG";
};

TEST(RunEngineTest, TheLogSeesEachBlocksChangesBeforeItsWritesAndMayRefuseIt) {
  const Bytes users = TenUsers();
  RunOptions options;
  options.blockRecords = 4;  // blocks 0-3, 4-7 and 8-9
  const std::vector<std::string> blocks = {"at 0: 1 0>8 2 8>8 3 0>8", "at 4: 6 8>8", "at 8: 9 0>8"};
  // The log may refuse the first, second or third block, or none (3).
  for (size_t refuse = 0; refuse <= blocks.size(); ++refuse) {
    SCOPED_TRACE("refusing block " + std::to_string(refuse));
    MemoryFileSystem memory;
    memory.Add(kUsers, users);
    Pass pass(memory, AddB4(), options);
    RecordingLog log(memory, pass.face);
    log.refuse = refuse;
    EXPECT_EQ(pass.engine.Open({kUsers, kUsersExt}), OpenOutcome::kReady);
    const PassOutcome outcome = pass.engine.Run(pass.face, &log);

    const size_t logged = std::min(refuse + 1, blocks.size());
    EXPECT_EQ(log.blocks, std::vector<std::string>(blocks.begin(), blocks.begin() + logged));
    // Each block's frame comes before the block's writes: the first block's three records go
    // in one write, the others in one each.
    const std::vector<size_t> writes = {0, 1, 2};
    EXPECT_EQ(log.writesBefore, std::vector<size_t>(writes.begin(), writes.begin() + logged));
    EXPECT_EQ(log.ends, 1);
    EXPECT_EQ(log.ended.end, outcome.end);
    // The records of the blocks before the refused one are written, the rest are as they were.
    const size_t firstNotWritten = refuse * 4;
    Bytes expected = users;
    const Bytes all = ReferenceRun(AddB4(), users, {});
    std::copy(all.begin(), all.begin() + std::min(firstNotWritten, size_t{10}) * kUserRecordSize,
              expected.begin());
    EXPECT_EQ(memory.Find(kUsers)->bytes, expected);
    if (refuse < blocks.size()) {
      EXPECT_EQ(outcome.end, PassEnd::kRefused);
      EXPECT_EQ(outcome.error, kDiskFull);
      EXPECT_EQ(outcome.fileName, "JOURNAL.TAG");
      const uint64_t qualifyingBefore[] = {0, 3, 4};
      EXPECT_EQ(outcome.counts.qualifying, qualifyingBefore[refuse]);
      EXPECT_EQ(outcome.counts.processed, refuse * 4);
    } else {
      EXPECT_EQ(outcome.end, PassEnd::kComplete);
      EXPECT_EQ(Describe(outcome.counts), "10 processed, 5 qualifying, 3 changed, last 10");
    }
  }
}

// Batches start small and double, up to their most, only while the log's syncs take long
// against the rest of the work, twice in a row; either way each record is written once, after
// its frame.
TEST(RunEngineTest, BatchesGrowOnlyWhileTheLogsSyncsAreSlow) {
  constexpr std::chrono::nanoseconds kQuick(0);
  constexpr std::chrono::nanoseconds kSlow = std::chrono::hours(1);
  struct Case {
    const char* name;
    std::vector<std::chrono::nanoseconds> syncTimes;  // of the commits in turn, then quick
    std::vector<std::string> batches;                 // first record + records
  };
  // Records 1, 2, 3, 6 and 9 qualify; the batch of record 0 has nothing to commit.
  const std::vector<std::string> ofOne = {"0+1", "1+1", "2+1", "3+1", "4+1",
                                          "5+1", "6+1", "7+1", "8+1", "9+1"};
  const Case cases[] = {
      {"quick", {}, ofOne},
      {"slow once, then quick", {kSlow, kQuick, kSlow, kQuick}, ofOne},
      {"slow", {kSlow, kSlow, kSlow, kSlow, kSlow}, {"0+1", "1+1", "2+1", "3+2", "5+4", "9+1"}},
  };
  const Bytes users = TenUsers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory;
    memory.Add(kUsers, users);
    RunOptions options;
    options.blockRecords = 1;
    options.firstBatchRecords = 1;
    options.batchRecords = 4;
    options.keptRecords = 4;
    Pass pass(memory, AddB4(), options);
    RecordingLog log(memory, pass.face);
    log.syncTimes = c.syncTimes;
    EXPECT_EQ(pass.engine.Open({kUsers, kUsersExt}), OpenOutcome::kReady);
    const PassOutcome outcome = pass.engine.Run(pass.face, &log);
    EXPECT_EQ(outcome.end, PassEnd::kComplete);
    std::vector<std::string> batches;
    for (const std::string& event : pass.face.events)
      if (event.starts_with("block ")) batches.push_back(event.substr(6, event.find(' ', 6) - 6));
    EXPECT_EQ(batches, c.batches);
    EXPECT_EQ(memory.Find(kUsers)->bytes, ReferenceRun(AddB4(), users, {}));
    EXPECT_EQ(Describe(outcome.counts), "10 processed, 5 qualifying, 3 changed, last 10");
  }
}

TEST(RunEngineTest, TheLogsEndComesOnceAfterTheSyncAndBeforeTheFace) {
  struct Case {
    int syncError;
    PassEnd end;
  };
  for (const Case& c :
       {Case{kNoError, PassEnd::kComplete}, Case{kDeviceIoError, PassEnd::kWriteFailed}}) {
    SCOPED_TRACE("sync error " + std::to_string(c.syncError));
    MemoryFileSystem memory;
    memory.Add(kUsers, TenUsers());
    memory.syncError = c.syncError;
    Pass pass(memory, AddB4());
    RecordingLog log(memory, pass.face);
    EXPECT_EQ(pass.engine.Open({kUsers, kUsersExt}), OpenOutcome::kReady);
    const PassOutcome outcome = pass.engine.Run(pass.face, &log);
    EXPECT_EQ(log.syncsAtEnd, std::vector<std::string>{kUsers});
    EXPECT_EQ(pass.face.events,
              (std::vector<std::string>{"block 0+10 q5 last",
                                        "log end " + std::to_string(c.syncError), "end"}));
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.error, c.syncError);
    EXPECT_EQ(outcome.fileName, c.syncError != 0 ? kUsers : "");
    // What was handed to the file system is counted either way.
    EXPECT_EQ(Describe(outcome.counts), "10 processed, 5 qualifying, 3 changed, last 10");
  }
}

// A write that fails inside a qualifying record ends the pass there: the records before it
// stay written and counted, the record it stopped in gets its old bytes back, none after it is
// written. The fault falls in the first, the last or a middle record of a run.
TEST(RunEngineTest, AWriteFailingInsideARecordEndsThePassWithThatRecordWhollyOld) {
  struct Case {
    uint64_t faultOffset;
    const char* counts;
  };
  const Case cases[] = {
      {1 * 128 + 100, "2 processed, 0 qualifying, 0 changed, last 0"},
      {2 * 128 + 1, "3 processed, 1 qualifying, 1 changed, last 2"},
      {3 * 128 + 127, "4 processed, 2 qualifying, 1 changed, last 3"},
      {6 * 128 + 50, "7 processed, 3 qualifying, 2 changed, last 4"},
  };
  const Bytes users = TenUsers();
  const Bytes all = ReferenceRun(AddB4(), users, {});
  for (const Case& c : cases) {
    SCOPED_TRACE("fault at byte " + std::to_string(c.faultOffset));
    MemoryFileSystem memory;
    memory.Add(kUsers, users);
    memory.faultOffset = c.faultOffset;
    RunOptions options;
    options.mergeGap = 0;
    const PassOutcome failed = Pass(memory, AddB4(), options).Run();
    EXPECT_EQ(failed.end, PassEnd::kWriteFailed);
    EXPECT_EQ(failed.error, kDeviceIoError);
    EXPECT_EQ(Describe(failed.counts), c.counts);
    const size_t stoppedIn = c.faultOffset / kUserRecordSize;
    Bytes expected = users;
    std::copy(all.begin(), all.begin() + stoppedIn * kUserRecordSize, expected.begin());
    EXPECT_EQ(memory.Find(kUsers)->bytes, expected);
  }
}

// USERSEXT.BBS cut at every length, read in blocks of one to four records: the users beyond its
// end read as zero bytes, never as the bytes of a record of an earlier block.
TEST(RunEngineTest, UsersExtEndingInsideALaterBlockReadsAsZeros) {
  // Every user in group B and born 1980: a zero record is the opposite for both conditions
  // (born in year 0, so before 1970; in no group).
  std::vector<UserRecord> userRecords;
  std::vector<UserExtRecord> extRecords;
  for (int i = 0; i < 7; ++i) {
    userRecords.push_back(MakeUser(1, {}, i));
    extRecords.push_back(MakeUserExt(1980, 6, 15, Groups("B"), i));
  }
  const Bytes users = testing::Concatenate(userRecords);
  const Bytes full = testing::Concatenate(extRecords);
  for (int condition : {2, 3}) {
    FlagRequest request =
        MakeFlagRequest('A', 4, Operation::kInvert, static_cast<float>(condition));
    request.birthDateText = "19700101";
    request.groupLetter = "B";
    for (size_t block : {1u, 2u, 3u, 4u}) {
      for (size_t length = 0; length <= full.size(); length += 8) {
        SCOPED_TRACE("condition " + std::to_string(condition) + ", blocks of " +
                     std::to_string(block) + ", USERSEXT.BBS cut at " + std::to_string(length));
        const Bytes ext(full.begin(), full.begin() + static_cast<ptrdiff_t>(length));
        MemoryFileSystem memory;
        memory.Add(kUsers, users);
        memory.Add(kUsersExt, ext);
        RunOptions options;
        options.blockRecords = block;
        const PassOutcome outcome = Pass(memory, request, options).Run();
        ASSERT_EQ(outcome.end, PassEnd::kComplete);
        ASSERT_EQ(memory.Find(kUsers)->bytes, ReferenceRun(request, users, ext));
      }
    }
  }
}

// A name that leads to a file the program only reads, the configuration file or USERSEXT.BBS, is
// no name of USERS.BBS, however it reaches that file: its own name in any case, a climb through
// "..", a symbolic or a hard link. The pass is refused as for a name that cannot be used, and
// neither file is written.
TEST(RunEngineTest, ANameOfAFileOnlyReadIsNoNameOfUsersBbs) {
  testing::TempDir dir;
  testing::FakeEnvironment environment;
  environment.Set("TAGSMITH_DRIVE_C", dir.MakeDir("c"));
  const std::string config(1000, 'c');
  const std::string ext(10 * kUserExtRecordSize, 'e');
  dir.Write("c/EZY/CONFIG.EZY", config);
  dir.Write("c/EZY/USERBASE/USERSEXT.BBS", ext);
  const Bytes users = TenUsers();
  dir.Write("c/EZY/USERBASE/USERS.BBS", users);
  ASSERT_EQ(link((dir / "c/EZY/USERBASE/USERSEXT.BBS").c_str(), (dir / "c/EZY/HARD.BBS").c_str()),
            0);
  ASSERT_EQ(symlink("../CONFIG.EZY", (dir / "c/EZY/USERBASE/LINK.BBS").c_str()), 0);
  PosixFileSystem files(environment, true, dir.path());

  struct Case {
    const char* usersName;
    OpenOutcome outcome;
  };
  const Case cases[] = {
      {"C:\\EZY\\CONFIG.EZY", OpenOutcome::kUsersInvalid},
      {"c:\\ezy\\config.ezy", OpenOutcome::kUsersInvalid},
      {"C:\\EZY\\USERBASE\\..\\CONFIG.EZY", OpenOutcome::kUsersInvalid},
      {"C:\\EZY\\USERBASE\\LINK.BBS", OpenOutcome::kUsersInvalid},
      {"C:\\EZY\\USERBASE\\USERSEXT.BBS", OpenOutcome::kUsersInvalid},
      {"C:\\EZY\\HARD.BBS", OpenOutcome::kUsersInvalid},
      {"C:\\EZY\\USERBASE\\USERS.BBS", OpenOutcome::kReady},
  };
  for (const bool byLevel : {true, false}) {  // USERSEXT.BBS read by the pass, or not
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.usersName) + (byLevel ? " by level" : " by birth date"));
      ErrorTrap trap;
      FlagRequest request = AddB4(byLevel ? 1 : 2);
      request.birthDateText = "20991231";
      RunEngine engine(files, trap, request);
      UserBasePaths paths{c.usersName, "C:\\EZY\\USERBASE\\USERSEXT.BBS"};
      paths.configPath = "C:\\EZY\\CONFIG.EZY";
      EXPECT_EQ(engine.Open(paths), c.outcome);
      if (c.outcome != OpenOutcome::kReady) {
        EXPECT_EQ(trap.LastErrorCode, kPathFileAccessError);
        continue;
      }
      RecordingFace face;
      EXPECT_EQ(engine.Run(face).end, PassEnd::kComplete);
    }
  }
  EXPECT_EQ(dir.Read("c/EZY/CONFIG.EZY"), config);
  EXPECT_EQ(dir.Read("c/EZY/USERBASE/USERSEXT.BBS"), ext);
  EXPECT_NE(dir.Read("c/EZY/USERBASE/USERS.BBS"), std::string(users.begin(), users.end()));
}

}  // namespace
}  // namespace tagsmith
