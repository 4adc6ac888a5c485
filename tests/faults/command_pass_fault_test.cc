// A pass from the command line meets the faults an interactive pass meets, with the same promise:
// killed outright or ended by a signal at random moments, on a disk that fills, beyond a file
// size limit, each record is wholly old or wholly new and the new ones come first; a signal or a
// failed write is told on standard error with exit status 128+n or 1, and the line on standard
// output counts exactly the records on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/faults/command_cuts.h"
#include "tests/faults/command_fixture.h"
#include "tests/faults/disk_fixture.h"
#include "tests/support/kill_window.h"
#include "tests/support/mount.h"
#include "tests/support/user_base_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 200000;
constexpr int kCuts = 8;      // ends that land inside the pass
constexpr int kMaxCuts = 40;  // ends tried to get them
constexpr int kTimeoutMs = 60000;
constexpr char kWords[] = "invert Flag A # 1 for all users in C:\\EZY\\USERBASE\\USERS.BBS";

// The line of a journaled pass after its time and number: the request, the counts and the state.
std::string Line(uint64_t processed, uint64_t qualifying, uint64_t changed,
                 const std::string& state = "complete") {
  return std::string(kWords) + ": " + std::to_string(processed) + " processed, " +
         std::to_string(qualifying) + " qualifying, " + std::to_string(changed) + " changed; " +
         state + "\n";
}

// The state of pass `number` that did not complete, with the undo that takes it back.
std::string NotComplete(const std::string& state, uint64_t number) {
  return state + "; tagsmith --undo " + std::to_string(number) + " takes it back";
}

// SIGKILL, after which nothing of the program runs, and SIGTERM, which ends it between two
// blocks: whatever the moment, whole records, the new ones a prefix; after SIGTERM the line
// counts that prefix and the exit status is 143. The pass's journal covers what was written: its
// undo gives USERS.BBS back byte for byte.
TEST(CommandPassCut, KilledOrEndedAtRandomMomentsLeavesWholeRecordsNewOnesFirst) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 11, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1(before);
  CutCommandPass({.drive = drive,
                  .cwd = cwd,
                  .args = {"--invert", "a1"},
                  .before = before,
                  .after = after,
                  .wholeLine = Line(kUsers, kUsers, kUsers),
                  .users = kUsers,
                  .seed = 20241224,
                  .cutsInside = kCuts,
                  .maxCuts = kMaxCuts,
                  // Ended between two blocks: told, and the line counts what is on disk.
                  .checkEnded =
                      [](int status, const std::string& out, const std::string& err,
                         const RecordCheck& check) {
                        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)
                            << DescribeStatus(status);
                        const LogLine line = ParseLogLine(out);
                        EXPECT_NE(line.time, "") << out;
                        EXPECT_NE(line.number, 0u) << out;
                        EXPECT_EQ(line.rest,
                                  Line(check.newRecords, check.newRecords, check.newRecords,
                                       NotComplete("cut short at record " +
                                                       std::to_string(check.newRecords + 1),
                                                   line.number)));
                        EXPECT_NE(err.find("ended by signal 15"), std::string::npos) << err;
                      }},
                 kTimeoutMs);
}

// The passes of the disk tests: over every user, or over those born by kBornBy among users of
// scattered dates of birth, so that the qualifying records lie between others.
constexpr char kBornBy[] = "19700101";

struct DiskCase {
  const char* name;
  bool scattered;
  const char* fullDiskSize;  // the tmpfs that fills: room for USERSEXT.BBS too where scattered
};

std::ostream& operator<<(std::ostream& out, const DiskCase& c) {
  return out << c.name;
}

class CommandPassDisk : public ::testing::TestWithParam<DiskCase> {
 protected:
  // Which of `count` users the pass changes; where scattered, writes the USERSEXT.BBS of their
  // dates of birth under `drive`, about half of them born by kBornBy.
  void ChooseUsers(const TempDir& drive, size_t count) {
    qualifies_.assign(count, true);
    if (!GetParam().scattered) return;
    std::mt19937 random(7);
    std::vector<UserExtRecord> exts;
    for (size_t i = 0; i < count; ++i) {
      const int year = 1940 + static_cast<int>(random() % 60);
      exts.push_back(
          MakeUserExt(year, 1 + static_cast<int>(random() % 12), 15, {}, static_cast<int>(i)));
      qualifies_[i] = year < 1970;
    }
    const Bytes bytes = Concatenate(exts);
    drive.Write(kUsersExtFile, std::string(bytes.begin(), bytes.end()));
  }

  std::vector<std::string> Args(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--invert", "A1"};
    if (GetParam().scattered) args.insert(args.end(), {"--born-by", kBornBy});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // USERS.BBS after flag A1 was inverted for the users the pass changes.
  std::string Changed(std::string users) const {
    for (size_t i = 0; i < qualifies_.size(); ++i)
      if (qualifies_[i]) users[i * kRecord + 94] ^= 1;
    return users;
  }

  // How many of the first `records` users the pass changes.
  uint64_t QualifyingIn(size_t records) const {
    uint64_t count = 0;
    for (size_t i = 0; i < records && i < qualifies_.size(); ++i) count += qualifies_[i];
    return count;
  }

  // The line of pass `number` that a full disk ended, after its time and number.
  std::string FailedLine(uint64_t processed, uint64_t changed, uint64_t number) const {
    const std::string line =
        Line(processed, changed, changed,
             NotComplete("failed: Disk full: C:\\EZY\\USERBASE\\USERS.BBS", number));
    if (!GetParam().scattered) return line;
    return std::string(kWords) + " based on a Date of Birth equal to or earlier than " + kBornBy +
           line.substr(std::string_view(kWords).size());
  }

  std::vector<bool> qualifies_;
};

// A disk that fills during the pass (a sparse USERS.BBS whose holes need new pages, most of the
// qualifying records in them): Disk full and the file named on standard error, exit status 1,
// whole records, and the line counting the records written, the one whose write failed the
// first qualifying record that is not new.
TEST_P(CommandPassDisk, AFullDiskEndsThePassWithDiskFullAndWholeRecords) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  constexpr size_t kSparseUsers = SparseFullDisk::kUsers;
  const SparseFullDisk disk(drive, GetParam().fullDiskSize,
                            [&] { ChooseUsers(drive, kSparseUsers); });
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  const std::string& usersPath = disk.usersPath();
  const std::string before = ReadWhole(usersPath);
  const std::string after = Changed(before);
  const std::string ext = ReadWhole(drive / kUsersExtFile);

  TempDir cwd;
  TempDir state;
  const CommandRun run = RunCommand(CommandOptions(drive, cwd, state, Args()));
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.err, "tagsmith: Disk full: C:\\EZY\\USERBASE\\USERS.BBS\n");
  const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  EXPECT_GT(check.newRecords, 0u) << "nothing was written before the disk filled";
  ASSERT_LT(check.newRecords, kSparseUsers) << "the disk never filled";
  EXPECT_TRUE(qualifies_[check.newRecords]);
  const LogLine line = ParseLogLine(run.out);
  EXPECT_EQ(line.who, "pass 1") << run.out;
  EXPECT_EQ(line.rest, FailedLine(check.newRecords + 1, QualifyingIn(check.newRecords), 1));
  EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
  // The journal, on a disk of its own, covers what was written.
  const CommandRun undo = RunCommand(CommandOptions(drive, cwd, state, {"--undo", "--yes"}));
  EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
  EXPECT_TRUE(ReadWhole(usersPath) == before) << "the undo after the full disk did not restore it";
}

// A file size limit (ulimit -f) behind the flag byte of record 1500: the write that reaches it
// stores part of a block and fails; the record at the limit keeps its old bytes, every
// qualifying record before it is new, none from it on.
TEST_P(CommandPassDisk, AWriteBeyondTheFileSizeLimitEndsWithDiskFullAndWholeRecords) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  constexpr size_t kLimitUsers = 4000;
  constexpr size_t kLimitRecord = 1500;
  TempDir drive;
  TempDir cwd;
  TempDir state;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kLimitUsers, 4, &error)) << error;
  ChooseUsers(drive, kLimitUsers);
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string after = Changed(before);
  size_t firstAfter = kLimitRecord;
  while (!qualifies_[firstAfter]) ++firstAfter;
  const uint64_t written = QualifyingIn(kLimitRecord);

  PlainProcess::Options options = CommandOptions(drive, cwd, state, Args());
  options.fileSizeLimit = kLimitRecord * kRecord + 100;
  const CommandRun run = RunCommand(options);
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.err, "tagsmith: Disk full: C:\\EZY\\USERBASE\\USERS.BBS\n");
  const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.newRecords, firstAfter);
  const LogLine line = ParseLogLine(run.out);
  EXPECT_EQ(line.who, "pass 1") << run.out;
  EXPECT_EQ(line.rest, FailedLine(firstAfter + 1, written, 1));

  // With --quiet the line of the failed pass is an error like the other: on standard error.
  drive.Write(kUsersFile, before);
  options = CommandOptions(drive, cwd, state, Args({"--quiet"}));
  options.fileSizeLimit = kLimitRecord * kRecord + 100;
  const CommandRun quiet = RunCommand(options);
  EXPECT_EQ(quiet.exitStatus(), 1) << DescribeStatus(quiet.status);
  EXPECT_EQ(quiet.out, "");
  const std::string firstLine = quiet.err.substr(0, quiet.err.find('\n') + 1);
  ASSERT_TRUE(firstLine.starts_with("tagsmith: ")) << quiet.err;
  const LogLine quietLine = ParseLogLine(firstLine.substr(10));
  EXPECT_EQ(quietLine.who, "pass 2") << quiet.err;
  EXPECT_EQ(quietLine.rest, FailedLine(firstAfter + 1, written, 2));
  EXPECT_EQ(quiet.err.substr(firstLine.size()),
            "tagsmith: Disk full: C:\\EZY\\USERBASE\\USERS.BBS\n");
}

INSTANTIATE_TEST_SUITE_P(Users, CommandPassDisk,
                         ::testing::Values(DiskCase{"All", false, "size=1m"},
                                           DiskCase{"Scattered", true, "size=4m"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tagsmith::testing
