#include "flags/replace_flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "base/program_end.h"
#include "platform/posix_files.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/record_check.h"
#include "tests/support/reference_run.h"
#include "tests/support/scripted_device.h"
#include "tests/support/user_base_fixture.h"
#include "tests/support/watched_file_system.h"
#include "userbase/user_record.h"

namespace tagsmith {
namespace {

using testing::Bytes;
using testing::FakeEnvironment;
using testing::Groups;
using testing::MakeUser;
using testing::MakeUserExt;
using testing::MemoryFileSystem;
using testing::ReferenceRun;
using testing::Row;
using testing::ScreenDump;
using testing::ScriptedDevice;
using testing::UserBaseDir;

FlagRequest MakeRequest(char set, int number, int operation, float condition = 0) {
  return MakeFlagRequest(set, number, static_cast<Operation>(operation), condition);
}

// The index of the first record that differs, or "none", for failure messages.
std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
  if (actual.size() != expected.size())
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i])
      return "record " + std::to_string(i / kUserRecordSize) + " byte " +
             std::to_string(i % kUserRecordSize) + ": " + std::to_string(actual[i]) +
             " instead of " + std::to_string(expected[i]);
  return "none";
}

// A run on a user base in a temporary directory, through the host's files.
class RunTest : public ::testing::Test {
 protected:
  RunTest() : console(device), files(environment) {
    paths.usersPath = base.usersPath();
    paths.usersExtPath = base.usersExtPath();
  }

  void Run(FileSystem& fileSystem) {
    RunContext run{console, fileSystem, trap, request, paths, counters};
    ReplaceFlags(run);
  }
  void Run() { Run(files); }
  std::string Screen() const { return ScreenDump(console.image()); }

  // Runs `request` over `users` (and `usersExt`) and checks the file against the reference.
  void RunAndCompare(const Bytes& users, const Bytes& usersExt) {
    base.WriteUsers(users);
    base.WriteUsersExt(usersExt);
    Run();
    const Bytes expected = ReferenceRun(request, users, usersExt);
    EXPECT_EQ(FirstDifference(base.ReadUsers(), expected), "none");
  }

  ScriptedDevice device;
  Console console;
  FakeEnvironment environment;
  PosixFileSystem files;
  ErrorTrap trap;
  FlagRequest request;
  UserBasePaths paths;
  RunCounters counters;
  UserBaseDir base;
};

struct ArithmeticCase {
  int operation;
  uint8_t before;
  uint8_t after;
};

TEST_F(RunTest, FlagArithmeticTouchesOneBitOfOneByte) {
  const std::vector<ArithmeticCase> cases = {
      {3, 0x05, 0x01}, {1, 0x05, 0x05}, {2, 0x05, 0x01}, {3, 0x01, 0x05},
      {1, 0x01, 0x05}, {2, 0x01, 0x01}, {1, 0xFB, 0xFF}, {2, 0xFF, 0xFB},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.operation) + " on byte " +
                 std::to_string(c.before));
    request = MakeRequest('C', 3, c.operation);
    UserRecord user = MakeUser(10, {0x11, 0x22, c.before, 0x44});
    base.WriteUsers({user});
    Run();
    Bytes expected(user.bytes.begin(), user.bytes.end());
    expected[96] = c.after;
    EXPECT_EQ(FirstDifference(base.ReadUsers(), expected), "none");
    // Written and counted even when the byte stays as it was.
    EXPECT_EQ(counters.changed, 1);
    EXPECT_EQ(console.RowText(19), Row("Record # 1  changed")) << Screen();
  }
}

// Which of `users` qualify: each record gets flag 1 of set A added, from a clear byte.
std::vector<bool> Qualified(const Bytes& before, const Bytes& after) {
  std::vector<bool> result;
  for (size_t i = 0; i + kUserRecordSize <= after.size(); i += kUserRecordSize)
    result.push_back(after[i + 94] != before[i + 94]);
  return result;
}

struct SecurityCase {
  float minSecurity;
  std::vector<int> levels;
  std::vector<bool> qualify;
};

TEST_F(RunTest, SecurityLevelCondition) {
  const std::vector<SecurityCase> cases = {
      {20000, {20000, 65535, 19999, 32768}, {true, true, false, true}},
      {65535, {65535, 65534, 0}, {true, false, false}},
      {65536, {65535, 0}, {false, false}},
      {0, {0, 1, 65535}, {true, true, true}},
      {100.5f, {100, 101}, {false, true}},
  };
  for (const SecurityCase& c : cases) {
    SCOPED_TRACE("minimum security " + std::to_string(c.minSecurity));
    request = MakeRequest('A', 1, 1, 1);
    request.minSecurity = c.minSecurity;
    std::vector<UserRecord> users;
    for (int level : c.levels) users.push_back(MakeUser(level, {0xFE, 0, 0, 0}, level));
    const Bytes before = testing::Concatenate(users);
    base.WriteUsers(before);
    Run();
    const Bytes after = base.ReadUsers();
    EXPECT_EQ(Qualified(before, after), c.qualify);
    EXPECT_EQ(FirstDifference(after, ReferenceRun(request, before, {})), "none");
  }
}

TEST_F(RunTest, BirthDateCondition) {
  request = MakeRequest('A', 1, 1, 2);
  request.birthDateText = "19700101";
  struct Born {
    int year, month, day;
    bool qualifies;
  };
  const std::vector<Born> born = {
      {1965, 3, 7, true},   {1970, 1, 1, true}, {1970, 1, 2, false},   {0, 0, 0, true},
      {999, 12, 31, false}, {-1, 1, 1, true},   {2001, 12, 25, false},
  };
  std::vector<UserRecord> users;
  std::vector<UserExtRecord> exts;
  std::vector<bool> expected;
  for (size_t i = 0; i < born.size(); ++i) {
    users.push_back(MakeUser(5, {0xFE, 0, 0, 0}, static_cast<int>(i)));
    exts.push_back(MakeUserExt(born[i].year, born[i].month, born[i].day, {}, static_cast<int>(i)));
    expected.push_back(born[i].qualifies);
  }
  const Bytes before = testing::Concatenate(users);
  base.WriteUsers(before);
  base.WriteUsersExt(exts);
  const Bytes extBefore = base.ReadUsersExt();
  Run();
  EXPECT_EQ(Qualified(before, base.ReadUsers()), expected);
  EXPECT_EQ(base.ReadUsersExt(), extBefore) << "USERSEXT.BBS is never written";
}

TEST_F(RunTest, UserGroupCondition) {
  request = MakeRequest('A', 1, 1, 3);
  request.groupLetter = "B";
  const std::vector<std::string> groups = {"AB", "A", "B", "", "Z", "BZ", "C"};
  const std::vector<bool> expected = {true, false, true, false, false, true, false};
  std::vector<UserRecord> users;
  std::vector<UserExtRecord> exts;
  for (size_t i = 0; i < groups.size(); ++i) {
    users.push_back(MakeUser(5, {0xFE, 0, 0, 0}, static_cast<int>(i)));
    exts.push_back(MakeUserExt(1970, 1, 1, Groups(groups[i]), static_cast<int>(i)));
  }
  const Bytes before = testing::Concatenate(users);
  base.WriteUsers(before);
  base.WriteUsersExt(exts);
  Run();
  EXPECT_EQ(Qualified(before, base.ReadUsers()), expected);

  // Y and Z are the two low bits of the last group byte; its other bits name no group.
  request.groupLetter = "Z";
  base.WriteUsers(before);
  base.WriteUsersExt({MakeUserExt(1, 1, 1, {0, 0, 0, 0xFD}), MakeUserExt(1, 1, 1, {0, 0, 0, 2})});
  Run();
  EXPECT_EQ(Qualified(before, base.ReadUsers()),
            (std::vector<bool>{false, true, false, false, false, false, false}));
}

TEST_F(RunTest, ConditionThatNothingSatisfies) {
  for (float condition : {4.0f, 1.5f, -1.0f}) {
    SCOPED_TRACE("condition " + std::to_string(condition));
    console.ClearScreen();
    request = MakeRequest('B', 2, 3, condition);
    MemoryFileSystem memory;
    const Bytes users = testing::Concatenate(std::vector<UserRecord>{MakeUser(1), MakeUser(2)});
    memory.Add(paths.usersPath, users);
    Run(memory);
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_EQ(memory.Find(paths.usersPath)->bytes, users);
    EXPECT_EQ(console.RowText(19), Row(""));
    EXPECT_EQ(console.RowText(20), Row("Record # 2  processed"));
    EXPECT_EQ(console.RowText(21), Row(" 0  records changed."));
    EXPECT_EQ(console.RowText(22), Row(" 2  records processed."));
  }
}

TEST_F(RunTest, ProgressRowsShowTheRecordNumberAndTotalsFollow) {
  request = MakeRequest('A', 1, 1, 1);
  request.minSecurity = 100;
  base.WriteUsers({MakeUser(100), MakeUser(99), MakeUser(200)});
  counters = {7, 9};
  Run();
  EXPECT_EQ(console.RowText(19), Row("Record # 3  changed")) << Screen();
  EXPECT_EQ(console.RowText(20), Row("Record # 3  processed"));
  EXPECT_EQ(console.RowText(21), Row(" 2  records changed."));
  EXPECT_EQ(console.RowText(22), Row(" 3  records processed."));
  EXPECT_EQ(console.cursorRow(), 23);
  EXPECT_EQ(counters.processed, 3);
  EXPECT_EQ(counters.changed, 2);

  // The last record not qualifying: row 19 keeps the last one that did.
  console.ClearScreen();
  base.WriteUsers({MakeUser(100), MakeUser(99), MakeUser(50)});
  Run();
  EXPECT_EQ(console.RowText(19), Row("Record # 1  changed")) << Screen();
  EXPECT_EQ(console.RowText(20), Row("Record # 3  processed"));
}

TEST_F(RunTest, EmptyUserBaseShowsNoProgress) {
  request = MakeRequest('A', 1, 1);
  base.WriteUsers(Bytes{});
  counters = {10, 4};
  Run();
  EXPECT_EQ(console.RowText(19), Row(""));
  EXPECT_EQ(console.RowText(20), Row(""));
  EXPECT_EQ(console.RowText(21), Row(" 0  records changed."));
  EXPECT_EQ(console.RowText(22), Row(" 0  records processed."));
  EXPECT_EQ(device.progressCalls(), 0);
}

TEST_F(RunTest, RemainderShorterThanARecordIsLeftAsItWas) {
  for (size_t tail : {1u, 50u, 127u}) {
    SCOPED_TRACE("remainder of " + std::to_string(tail) + " bytes");
    request = MakeRequest('D', 8, 3);
    Bytes users = testing::Concatenate(
        std::vector<UserRecord>{MakeUser(1, {}, 1), MakeUser(2, {}, 2), MakeUser(3, {}, 3)});
    for (size_t i = 0; i < tail; ++i) users.push_back(static_cast<uint8_t>(0xA0 + i));
    RunAndCompare(users, {});
    EXPECT_EQ(base.ReadUsers().size(), users.size());
    EXPECT_EQ(counters.processed, 3);
    EXPECT_EQ(counters.changed, 3);
  }
}

TEST_F(RunTest, ShortUsersExtSweep) {
  // Both users born 1980 and in group B; where USERSEXT.BBS ends early they read as born in
  // year 0 (which the date filter takes) and in no group (which the group filter refuses).
  const std::vector<UserRecord> users = {MakeUser(1, {}, 1), MakeUser(2, {}, 2)};
  const Bytes full = testing::Concatenate(std::vector<UserExtRecord>{
      MakeUserExt(1980, 6, 15, Groups("B"), 1), MakeUserExt(1980, 6, 15, Groups("BC"), 2)});
  for (int condition : {2, 3}) {
    request = MakeRequest('A', 4, 1, static_cast<float>(condition));
    request.birthDateText = "19700101";
    request.groupLetter = "B";
    for (size_t length = 0; length <= full.size(); ++length) {
      SCOPED_TRACE("condition " + std::to_string(condition) + ", USERSEXT.BBS cut at " +
                   std::to_string(length));
      RunAndCompare(testing::Concatenate(users), Bytes(full.begin(), full.begin() + length));
      EXPECT_EQ(counters.processed, 2);
    }
  }
}

TEST(ShowTotalsTest, ShowsTheCountsOnRows21And22) {
  ScriptedDevice device;
  Console console(device);
  console.MoveCursor(5, 30);
  ShowTotals(console, RunCounters{10, 4});
  EXPECT_EQ(console.RowText(21), Row(" 4  records changed."));
  EXPECT_EQ(console.RowText(22), Row(" 10  records processed."));
  EXPECT_EQ(console.cursorRow(), 23);
}

TEST_F(RunTest, UnusableUsersNameIsAskedForAgain) {
  struct Case {
    std::string name;
    std::string what;
  };
  const std::vector<Case> cases = {
      {base.dir() / "MISSING.BBS", "a missing file"},
      {base.dir() / "NO-SUCH-DIR/USERS.BBS", "a missing directory"},
      {base.dir().path(), "a directory"},
      {"", "an empty name"},
  };
  request = MakeRequest('C', 3, 1);
  for (const Case& c : cases) {
    for (bool confirm : {true, false}) {
      SCOPED_TRACE(c.what + (confirm ? ", confirmed" : ", declined"));
      console.ClearScreen();
      const Bytes users = testing::Concatenate(std::vector<UserRecord>{MakeUser(1), MakeUser(2)});
      base.WriteUsers(users);
      paths.usersPath = c.name;
      counters = {10, 4};
      device.Answer(base.usersPath()).Answer(confirm ? "y" : "n");
      Run();
      EXPECT_EQ(device.keysLeft(), 0u);
      EXPECT_EQ(console.RowText(1), Row(c.name + " is not a valid path/file name.")) << Screen();
      EXPECT_EQ(console.RowText(2),
                Row("Please reenter the correct path and filename: ? " + base.usersPath()));
      EXPECT_EQ(console.RowText(3), Row("Flag C # 3  for all users in " + base.usersPath()));
      EXPECT_EQ(paths.usersPath, base.usersPath());
      EXPECT_FALSE(base.dir().Exists("MISSING.BBS")) << "a run never creates USERS.BBS";
      if (confirm) {
        EXPECT_EQ(FirstDifference(base.ReadUsers(), ReferenceRun(request, users, {})), "none");
        EXPECT_EQ(console.RowText(21), Row(" 2  records changed."));
      } else {
        EXPECT_EQ(base.ReadUsers(), users);
        EXPECT_EQ(console.RowText(21), Row(" 4  records changed."));
        EXPECT_EQ(console.RowText(22), Row(" 10  records processed."));
      }
    }
  }
}

TEST_F(RunTest, MissingUsersExtIsNeededOnlyByDateAndGroup) {
  const Bytes users =
      testing::Concatenate(std::vector<UserRecord>{MakeUser(1, {}, 1), MakeUser(30000, {}, 2)});
  for (float condition : {0.0f, 1.0f, 4.0f}) {
    SCOPED_TRACE("condition " + std::to_string(condition));
    request = MakeRequest('B', 5, 1, condition);
    request.minSecurity = 20000;
    base.WriteUsers(users);
    Run();
    EXPECT_EQ(FirstDifference(base.ReadUsers(), ReferenceRun(request, users, {})), "none");
    EXPECT_FALSE(base.dir().Exists("USERSEXT.BBS")) << "a run never creates USERSEXT.BBS";
    EXPECT_EQ(counters.processed, 2);
  }
}

TEST_F(RunTest, MissingUsersExtIsAskedForAgainForDateAndGroup) {
  const std::vector<UserRecord> userRecords = {MakeUser(1, {}, 1), MakeUser(2, {}, 2)};
  const Bytes users = testing::Concatenate(userRecords);
  const Bytes exts = testing::Concatenate(std::vector<UserExtRecord>{
      MakeUserExt(1960, 1, 1, Groups("B")), MakeUserExt(1990, 1, 1, Groups("A"))});
  for (int condition : {2, 3}) {
    for (bool confirm : {true, false}) {
      SCOPED_TRACE("condition " + std::to_string(condition) + (confirm ? ", confirmed" : ""));
      request = MakeRequest('B', 5, 1, static_cast<float>(condition));
      request.birthDateText = "19700101";
      request.groupLetter = "B";
      console.ClearScreen();
      MemoryFileSystem memory;
      memory.Add(paths.usersPath, users);
      const std::string goodExt = base.dir() / "EXT2.BBS";
      memory.Add(goodExt, exts);
      paths.usersExtPath = base.dir() / "NOEXT.BBS";
      device.Answer(goodExt).Answer(confirm ? "y" : "n");
      Run(memory);
      EXPECT_EQ(console.RowText(1), Row(base.dir() / "NOEXT.BBS is not a valid path/file name."))
          << Screen();
      EXPECT_EQ(console.RowText(2),
                Row("Please reenter the correct path and filename: ? " + goodExt));
      EXPECT_EQ(console.RowText(3), Row("Flag B # 5  for all users in " + paths.usersPath));
      EXPECT_EQ(paths.usersExtPath, goodExt);
      EXPECT_EQ(paths.usersPath, base.usersPath());
      EXPECT_EQ(memory.Find(base.dir() / "NOEXT.BBS"), nullptr);
      // Each USERSEXT.BBS is read twice: first to learn whether USERS.BBS is that very file
      // (then it may only be read), then for its records.
      std::vector<std::string> opens = {"update " + paths.usersPath,
                                        "read " + base.dir() / "NOEXT.BBS",
                                        "read " + base.dir() / "NOEXT.BBS"};
      if (confirm) {
        opens.push_back("update " + paths.usersPath);
        opens.push_back("read " + goodExt);
        opens.push_back("read " + goodExt);
      }
      EXPECT_EQ(memory.opens, opens);
      const Bytes expected = confirm ? ReferenceRun(request, users, exts) : users;
      EXPECT_EQ(FirstDifference(memory.Find(paths.usersPath)->bytes, expected), "none");
      EXPECT_EQ(memory.Find(paths.usersPath)->bytes != users, confirm);
      paths.usersExtPath = base.usersExtPath();
    }
  }
}

TEST_F(RunTest, ReadOnlyUsersIsRefusedBeforeAnythingIsRead) {
  request = MakeRequest('A', 1, 1);
  MemoryFileSystem memory;
  const Bytes users = testing::Concatenate(std::vector<UserRecord>{MakeUser(1), MakeUser(2)});
  memory.Add(paths.usersPath, users).readOnly = true;
  const std::string other = base.dir() / "OTHER.BBS";
  memory.Add(other, users);
  counters = {10, 4};
  device.Answer(other).Answer("y");
  Run(memory);
  EXPECT_EQ(console.RowText(1), Row(base.usersPath() + " cannot be written.")) << Screen();
  EXPECT_EQ(console.RowText(2), Row("Please reenter the correct path and filename: ? " + other));
  EXPECT_EQ(memory.Find(base.usersPath())->bytes, users);
  EXPECT_EQ(FirstDifference(memory.Find(other)->bytes, ReferenceRun(request, users, {})), "none");
  EXPECT_EQ(memory.writes.size(), 1u);
  EXPECT_EQ(counters.changed, 2);
}

// On the real disk, as a user who may read USERS.BBS but not write it. Root may write anything,
// so the run happens in a child that gives up root first.
TEST_F(RunTest, ReadOnlyUsersOnDiskIsRefused) {
  request = MakeRequest('A', 1, 1);
  const Bytes users = testing::Concatenate(std::vector<UserRecord>{MakeUser(1), MakeUser(2)});
  base.WriteUsers(users);
  base.dir().Chmod("USERS.BBS", 0444);
  base.dir().Chmod("", 0755);
  device.Answer("").Answer("n");
  const std::optional<int> outcome = testing::RunAsNobody([&] {
    try {
      Run();
    } catch (...) {
      return 4;
    }
    return console.RowText(1) == Row(base.usersPath() + " cannot be written.") ? 0 : 5;
  });
  ASSERT_TRUE(outcome.has_value()) << "no unprivileged user, or the run crashed";
  EXPECT_EQ(*outcome, 0) << "4: the run threw, 5: not refused";
  EXPECT_EQ(base.ReadUsers(), users);
}

// USERS.BBS of `count` records whose security levels follow a pattern, with extension records
// whose dates and groups follow others.
struct PatternBase {
  Bytes users;
  Bytes exts;
};
PatternBase MakePattern(size_t count) {
  std::vector<UserRecord> users;
  std::vector<UserExtRecord> exts;
  for (size_t i = 0; i < count; ++i) {
    const int n = static_cast<int>(i);
    users.push_back(MakeUser(n * 37 % 1000, {static_cast<uint8_t>(n), 0, 0, 0}, n));
    exts.push_back(MakeUserExt(1900 + n * 7 % 120, 1 + n % 12, 1 + n % 28,
                               {static_cast<uint8_t>(n * 5), 0, 0, 0}, n));
  }
  return {testing::Concatenate(users), testing::Concatenate(exts)};
}

TEST_F(RunTest, RunAcrossBlocksMatchesTheRecordByRecordRun) {
  const PatternBase pattern = MakePattern(1500);
  for (int condition : {0, 1, 2, 3}) {
    SCOPED_TRACE("condition " + std::to_string(condition));
    console.ClearScreen();
    request = MakeRequest('A', 3, 3, static_cast<float>(condition));
    request.minSecurity = 500;
    request.birthDateText = "19600101";
    request.groupLetter = "C";
    MemoryFileSystem memory;
    memory.Add(paths.usersPath, pattern.users);
    memory.Add(paths.usersExtPath, pattern.exts);
    const int progressBefore = device.progressCalls();
    Run(memory);
    std::vector<size_t> qualifying;
    const Bytes expected = ReferenceRun(request, pattern.users, pattern.exts, &qualifying);
    ASSERT_FALSE(qualifying.empty());
    EXPECT_EQ(FirstDifference(memory.Find(paths.usersPath)->bytes, expected), "none");
    EXPECT_EQ(counters.processed, 1500);
    EXPECT_EQ(counters.changed, static_cast<float>(qualifying.size()));
    EXPECT_EQ(console.RowText(19),
              Row("Record # " + std::to_string(qualifying.back() + 1) + "  changed"))
        << Screen();
    EXPECT_EQ(console.RowText(20), Row("Record # 1500  processed"));
    EXPECT_EQ(device.progressCalls() - progressBefore, 3) << "one showing per block";
    // Each write begins on a record boundary, covers whole records and goes forward.
    uint64_t end = 0;
    for (const auto& [offset, size] : memory.writes) {
      EXPECT_EQ(offset % kUserRecordSize, 0u);
      EXPECT_EQ(size % kUserRecordSize, 0u);
      EXPECT_GE(offset, end);
      end = offset + size;
    }
    if (condition == 0) {
      EXPECT_EQ(memory.writes.size(), 3u) << "one write per block";
    }
  }
}

struct FaultCase {
  int condition;
  size_t record;  // the record whose write fails
  size_t byte;    // the first byte of it not stored
  int error = kDiskFull;
};

TEST_F(RunTest, FailedWriteEndsTheProgramWithWholeRecordsOnDisk) {
  const PatternBase pattern = MakePattern(1200);
  const std::vector<FaultCase> cases = {
      {0, 0, 0},
      {0, 0, 50},
      {0, 1, 0},
      {0, 600, 50},
      {0, 1199, 127},
      {1, 610, 96},
      {1, 513, 3},
      // A write refused mid-run (75, which the trap passes over elsewhere; 70, a lock held by
      // another program) ends the program in the same way.
      {0, 600, 0, kPathFileAccessError},
      {1, 610, 96, kPathFileAccessError},
      {1, 1180, 0, kPathFileAccessError},
      {0, 513, 3, kPermissionDenied},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE("condition " + std::to_string(c.condition) + ", fault in record " +
                 std::to_string(c.record) + " at byte " + std::to_string(c.byte) + ", error " +
                 std::to_string(c.error));
    console.ClearScreen();
    request = MakeRequest('A', 1, 3, static_cast<float>(c.condition));
    request.minSecurity = 500;
    std::vector<size_t> qualifying;
    const Bytes all = ReferenceRun(request, pattern.users, {}, &qualifying);
    ASSERT_NE(std::find(qualifying.begin(), qualifying.end(), c.record), qualifying.end());
    MemoryFileSystem memory;
    memory.Add(paths.usersPath, pattern.users);
    memory.faultOffset = c.record * kUserRecordSize + c.byte;
    memory.faultError = c.error;
    try {
      Run(memory);
      ADD_FAILURE() << "the run went on after a failed write";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message, std::string(ErrorName(c.error)) + ": " + paths.usersPath);
    }
    EXPECT_EQ(trap.LastErrorCode, c.error);
    // The records before the failed one as the run leaves them, the rest as they were.
    Bytes expected = pattern.users;
    std::copy(all.begin(), all.begin() + c.record * kUserRecordSize, expected.begin());
    EXPECT_EQ(FirstDifference(memory.Find(paths.usersPath)->bytes, expected), "none");
    size_t written = 0;
    while (written < qualifying.size() && qualifying[written] < c.record) ++written;
    EXPECT_EQ(counters.changed, static_cast<float>(written));
    EXPECT_EQ(counters.processed, static_cast<float>(c.record + 1));
    EXPECT_EQ(console.RowText(19),
              written == 0
                  ? Row("")
                  : Row("Record # " + std::to_string(qualifying[written - 1] + 1) + "  changed"))
        << Screen();
    EXPECT_EQ(console.RowText(20), Row("Record # " + std::to_string(c.record + 1) + "  processed"));
  }
}

struct ReadFaultCase {
  int condition;
  bool extension;  // the read of USERSEXT.BBS fails, else that of USERS.BBS
  size_t block;    // in this block of 512 records
  int error;
};

// A read refused during a run (an on-access scanner, a lock another client of a share holds)
// ends the run as a failed write does: nothing more is written, the error and the file named,
// and the counters and rows as the blocks before it left them.
TEST_F(RunTest, FailedReadEndsTheProgramWithTheBlocksBeforeItWritten) {
  const PatternBase pattern = MakePattern(1500);
  const std::vector<ReadFaultCase> cases = {
      {2, true, 1, kPathFileAccessError}, {2, true, 0, kPathFileAccessError},
      {3, true, 2, kDeviceIoError},       {2, false, 1, kPathFileAccessError},
      {0, false, 2, kPermissionDenied},   {1, false, 0, kPathFileAccessError},
  };
  for (const ReadFaultCase& c : cases) {
    const std::string file = c.extension ? paths.usersExtPath : paths.usersPath;
    SCOPED_TRACE("condition " + std::to_string(c.condition) + ", error " + std::to_string(c.error) +
                 " reading block " + std::to_string(c.block) + " of " + file);
    console.ClearScreen();
    request = MakeRequest('A', 2, 3, static_cast<float>(c.condition));
    request.minSecurity = 500;
    request.birthDateText = "19600101";
    request.groupLetter = "C";
    std::vector<size_t> qualifying;
    const Bytes all = ReferenceRun(request, pattern.users, pattern.exts, &qualifying);
    MemoryFileSystem memory;
    memory.Add(paths.usersPath, pattern.users);
    memory.Add(paths.usersExtPath, pattern.exts);
    const uint64_t recordSize = c.extension ? kUserExtRecordSize : kUserRecordSize;
    testing::WatchedFileSystem::Hooks hooks;
    hooks.beforeRead = [&](const std::string& name, uint64_t offset, size_t) {
      return name == file && offset == c.block * 512 * recordSize ? c.error : 0;
    };
    testing::WatchedFileSystem files(memory, hooks);
    try {
      Run(files);
      ADD_FAILURE() << "the run went on after a failed read";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message, std::string(ErrorName(c.error)) + ": " + file);
    }
    EXPECT_EQ(trap.LastErrorCode, c.error);
    const size_t reached = c.block * 512;
    Bytes expected = pattern.users;
    std::copy(all.begin(), all.begin() + reached * kUserRecordSize, expected.begin());
    EXPECT_EQ(FirstDifference(memory.Find(paths.usersPath)->bytes, expected), "none");
    size_t written = 0;
    while (written < qualifying.size() && qualifying[written] < reached) ++written;
    EXPECT_EQ(counters.changed, static_cast<float>(written));
    EXPECT_EQ(counters.processed, static_cast<float>(reached));
    EXPECT_EQ(console.RowText(19),
              written == 0
                  ? Row("")
                  : Row("Record # " + std::to_string(qualifying[written - 1] + 1) + "  changed"))
        << Screen();
    EXPECT_EQ(console.RowText(20),
              reached == 0 ? Row("") : Row("Record # " + std::to_string(reached) + "  processed"));
  }
}

// Another program, which has the file open (so the run gets no lease), changes a record that
// does not qualify between the run's read of the block and its writes (a board updating a user
// who is online): the change stays, because the shared run writes the qualifying records alone.
TEST_F(RunTest, ARecordThatDoesNotQualifyIsNeverWrittenBesideAnotherProgram) {
  const PatternBase pattern = MakePattern(1500);
  for (int condition : {1, 2, 3}) {
    SCOPED_TRACE("condition " + std::to_string(condition));
    request = MakeRequest('D', 7, 3, static_cast<float>(condition));
    request.minSecurity = 500;
    request.birthDateText = "19600101";
    request.groupLetter = "C";
    std::vector<size_t> qualifying;
    Bytes expected = ReferenceRun(request, pattern.users, pattern.exts, &qualifying);
    std::vector<bool> qualifies(1500);
    for (size_t index : qualifying) qualifies[index] = true;
    MemoryFileSystem memory;
    memory.Add(paths.usersPath, pattern.users).locks.boardThere = true;
    memory.Add(paths.usersExtPath, pattern.exts);
    Bytes& onDisk = memory.Find(paths.usersPath)->bytes;
    // Before each write, every record that does not qualify gets a new security level byte
    // from "another program", as the check of what was written goes.
    std::vector<size_t> notQualifyingWritten;
    testing::WatchedFileSystem::Hooks hooks;
    hooks.beforeWrite = [&](const std::string&, uint64_t offset, const uint8_t*, size_t size,
                            HostFile&) {
      for (size_t record = offset / kUserRecordSize; record < (offset + size) / kUserRecordSize;
           ++record)
        if (!qualifies[record]) notQualifyingWritten.push_back(record);
      for (size_t record = 0; record < 1500; ++record)
        if (!qualifies[record]) onDisk[record * kUserRecordSize + 40] = 0xEE;
      return 0;
    };
    testing::WatchedFileSystem files(memory, hooks);
    Run(files);
    for (size_t record = 0; record < 1500; ++record)
      if (!qualifies[record]) expected[record * kUserRecordSize + 40] = 0xEE;
    EXPECT_EQ(FirstDifference(onDisk, expected), "none");
    EXPECT_EQ(notQualifyingWritten, std::vector<size_t>{});
    EXPECT_EQ(counters.changed, static_cast<float>(qualifying.size()));
  }
}

struct ShrinkCase {
  size_t block;      // the block (of 512) in flight when the file shrinks
  size_t newLength;  // bytes of USERS.BBS left
};

// Another program cuts USERS.BBS short after the run read a block and before it writes it: the
// run ends named, writes nothing beyond the new end, and leaves the length as it was made.
TEST_F(RunTest, FileThatShrinksDuringARunEndsItWithTheLengthKept) {
  const PatternBase pattern = MakePattern(1500);
  const std::vector<ShrinkCase> cases = {
      {1, 512 * kUserRecordSize},       // at the start of the block in flight
      {1, 700 * kUserRecordSize + 50},  // inside it, cutting a record
      {2, 1499 * kUserRecordSize},      // by its last record
      {1, 100 * kUserRecordSize},       // before it, inside a block already written
      {0, 0},                           // to nothing
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE("cut to " + std::to_string(c.newLength) + " bytes in block " +
                 std::to_string(c.block));
    console.ClearScreen();
    request = MakeRequest('C', 1, 3, 2);
    request.birthDateText = "19600101";
    std::vector<size_t> qualifying;
    const Bytes all = ReferenceRun(request, pattern.users, pattern.exts, &qualifying);
    MemoryFileSystem memory;
    memory.Add(paths.usersPath, pattern.users);
    memory.Add(paths.usersExtPath, pattern.exts);
    testing::WatchedFileSystem::Hooks hooks;
    // USERSEXT.BBS is read after the block of USERS.BBS: the cut falls between read and write.
    hooks.beforeRead = [&](const std::string& name, uint64_t offset, size_t) {
      if (name == paths.usersExtPath && offset == c.block * 512 * kUserExtRecordSize)
        memory.Find(paths.usersPath)->bytes.resize(c.newLength);
      return 0;
    };
    testing::WatchedFileSystem files(memory, hooks);
    try {
      Run(files);
      ADD_FAILURE() << "the run went on over a file that shrank";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message, std::string(ErrorName(kInputPastEndOfFile)) + ": " + paths.usersPath);
    }
    const Bytes& now = memory.Find(paths.usersPath)->bytes;
    EXPECT_EQ(now.size(), c.newLength) << "the run changed the file's length";
    const size_t reached = c.block * 512;
    Bytes expected = pattern.users;
    std::copy(all.begin(), all.begin() + reached * kUserRecordSize, expected.begin());
    expected.resize(c.newLength);
    EXPECT_EQ(FirstDifference(now, expected), "none");
    size_t written = 0;
    while (written < qualifying.size() && qualifying[written] < reached) ++written;
    EXPECT_EQ(counters.changed, static_cast<float>(written));
    EXPECT_EQ(counters.processed, static_cast<float>(reached));
  }
}

// The same with the host's files and another process that truncates USERS.BBS.
TEST_F(RunTest, FileTruncatedByAnotherProcessIsNotGrownBack) {
  const PatternBase pattern = MakePattern(1500);
  request = MakeRequest('C', 1, 3, 2);
  request.birthDateText = "19600101";
  base.WriteUsers(pattern.users);
  base.WriteUsersExt(pattern.exts);
  const off_t newLength = 600 * kUserRecordSize;
  const std::string usersPath = base.usersPath();
  testing::WatchedFileSystem::Hooks hooks;
  int truncations = 0;
  hooks.beforeRead = [&](const std::string& name, uint64_t offset, size_t) {
    if (name != paths.usersExtPath || offset != 512 * kUserExtRecordSize) return 0;
    const pid_t child = fork();
    if (child == 0) _exit(truncate(usersPath.c_str(), newLength) == 0 ? 0 : 1);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      ++truncations;
    return 0;
  };
  testing::WatchedFileSystem files(this->files, hooks);
  EXPECT_THROW(Run(files), ProgramEnd);
  EXPECT_EQ(truncations, 1);
  const Bytes now = base.ReadUsers();
  EXPECT_EQ(now.size(), static_cast<size_t>(newLength)) << "the file grew back";
  const Bytes all = ReferenceRun(request, pattern.users, pattern.exts);
  Bytes expected(all.begin(), all.begin() + 512 * kUserRecordSize);
  expected.insert(expected.end(), pattern.users.begin() + 512 * kUserRecordSize,
                  pattern.users.begin() + newLength);
  EXPECT_EQ(FirstDifference(now, expected), "none");
}

TEST_F(RunTest, RunEndedAtProgressLeavesAPrefixOfTheQualifyingRecords) {
  const PatternBase pattern = MakePattern(1500);
  request = MakeRequest('B', 2, 1, 1);
  request.minSecurity = 300;
  std::vector<size_t> qualifying;
  const Bytes all = ReferenceRun(request, pattern.users, {}, &qualifying);
  for (int stopAt : {1, 2, 3}) {
    SCOPED_TRACE("ended at showing " + std::to_string(stopAt));
    ScriptedDevice stopping;
    Console stoppingConsole(stopping);
    int showings = 0;
    ScreenImage last;
    stopping.OnProgress([&](const ScreenImage& image) {
      last = image;
      if (++showings == stopAt) throw ProgramEnd{0, {}};
    });
    MemoryFileSystem memory;
    memory.Add(paths.usersPath, pattern.users);
    RunContext run{stoppingConsole, memory, trap, request, paths, counters};
    EXPECT_THROW(ReplaceFlags(run), ProgramEnd);
    const testing::RecordCheck check =
        testing::CheckWholeRecords(pattern.users, all, memory.Find(paths.usersPath)->bytes);
    EXPECT_EQ(check.problem, "");
    const size_t prefix = check.newRecords;
    // What was shown as changed is on disk.
    std::string shown(last.cells[18].begin(), last.cells[18].end());
    size_t lastShown = 0;
    for (size_t index : qualifying)
      if (index < std::min<size_t>(1500, stopAt * 512)) lastShown = index + 1;
    EXPECT_EQ(shown, Row("Record # " + std::to_string(lastShown) + "  changed"));
    EXPECT_GE(prefix, lastShown);
  }
}

}  // namespace
}  // namespace tagsmith
