// A pass whose qualifying records lie scattered writes them in runs, the records between as
// read, while nobody else has the file open. Killed outright or ended by SIGTERM at random
// moments, it keeps the promise of every pass: each record wholly old or wholly new, the new
// ones first, USERSEXT.BBS untouched, the line after SIGTERM counting what is on disk, and the
// journal's undo giving USERS.BBS back byte for byte. Scattered changes to the holes of a sparse
// file on a disk that fills, or beyond a file size limit, end with Disk full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "platform/posix_files.h"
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
constexpr int kLevel = 50;  // about half of the demo users have it, scattered

// USERS.BBS after flag 1 of set A was inverted for the users of level kLevel or more.
std::string InvertFlagA1FromLevel(std::string users) {
  for (size_t at = 0; at + kRecord <= users.size(); at += kRecord) {
    const int level = static_cast<uint8_t>(users[at + 88]) | static_cast<uint8_t>(users[at + 89])
                                                                 << 8;
    if (level >= kLevel) users[at + 94] ^= 1;
  }
  return users;
}

// The line after its time and pass number.
std::string Line(uint64_t processed, uint64_t qualifying, const std::string& state) {
  return "invert Flag A # 1 for all users in C:\\EZY\\USERBASE\\USERS.BBS based on security level "
         "equal to or greater than " +
         std::to_string(kLevel) + ": " + std::to_string(processed) + " processed, " +
         std::to_string(qualifying) + " qualifying, " + std::to_string(qualifying) + " changed; " +
         state + "\n";
}

// The qualifying records among the first `records`.
uint64_t QualifyingIn(const std::string& users, size_t records) {
  uint64_t count = 0;
  for (size_t i = 0; i < records; ++i)
    if ((static_cast<uint8_t>(users[i * kRecord + 88]) |
         static_cast<uint8_t>(users[i * kRecord + 89]) << 8) >= kLevel)
      ++count;
  return count;
}

TEST(FlagBytesCut, KilledOrEndedAtRandomMomentsLeavesWholeRecordsNewOnesFirst) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  TempDir state;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 17, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1FromLevel(before);
  const std::vector<std::string> args = {"--invert", "a1", "--level", std::to_string(kLevel)};

  int64_t runMs = 0;
  {
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run = RunCommand(CommandOptions(drive, cwd, state, args), kTimeoutMs);
    runMs = MillisecondsSince(start);
    ASSERT_EQ(run.exitStatus(), 0) << DescribeStatus(run.status) << run.err;
    EXPECT_EQ(ParseLogLine(run.out).rest, Line(kUsers, QualifyingIn(before, kUsers), "complete"));
  }
  ASSERT_TRUE(ReadWhole(usersPath) == after)
      << "a whole pass did not invert the qualifying records";

  CutCommandPass(
      {.drive = drive,
       .cwd = cwd,
       .args = args,
       .before = before,
       .after = after,
       .users = kUsers,
       .seed = 20261224,
       .cutsInside = kCuts,
       .maxCuts = kMaxCuts,
       // Ended between two blocks: the line counts the whole blocks on disk. (The prefix of new
       // records may run on past the last block written up to the next qualifying record.)
       .checkEnded =
           [&](int status, const std::string& out, const std::string&, const RecordCheck& check) {
             if (!WIFEXITED(status)) return;
             EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
             const LogLine line = ParseLogLine(out);
             const size_t processedAt = line.rest.rfind(": ");
             ASSERT_NE(processedAt, std::string::npos) << out;
             const uint64_t processed = std::stoull(line.rest.substr(processedAt + 2));
             EXPECT_EQ(line.rest, Line(processed, QualifyingIn(before, processed),
                                       "cut short at record " + std::to_string(processed + 1) +
                                           "; tagsmith --undo " + std::to_string(line.number) +
                                           " takes it back"));
             EXPECT_GE(check.newRecords, processed);
           }},
      runMs, kTimeoutMs);
}

// USERSEXT.BBS of `count` users born from 1940 to 1999 at random, about half of them by the date
// of BornBy; `qualifies` tells which.
constexpr char kBornBy[] = "19700101";
std::string ScatteredBirthDates(size_t count, std::vector<bool>* qualifies) {
  std::mt19937 random(7);
  std::vector<UserExtRecord> exts;
  qualifies->clear();
  for (size_t i = 0; i < count; ++i) {
    const int year = 1940 + static_cast<int>(random() % 60);
    exts.push_back(
        MakeUserExt(year, 1 + static_cast<int>(random() % 12), 15, {}, static_cast<int>(i)));
    qualifies->push_back(year < 1970);
  }
  const Bytes bytes = Concatenate(exts);
  return std::string(bytes.begin(), bytes.end());
}

std::string InvertFlagA1Where(std::string users, const std::vector<bool>& qualifies) {
  for (size_t i = 0; i < qualifies.size(); ++i)
    if (qualifies[i]) users[i * kRecord + 94] ^= 1;
  return users;
}

// The end of the line of pass 1 that a full disk ended: its counts and its state.
std::string Counts(uint64_t processed, uint64_t qualifying) {
  return ": " + std::to_string(processed) + " processed, " + std::to_string(qualifying) +
         " qualifying, " + std::to_string(qualifying) +
         " changed; failed: Disk full: C:\\EZY\\USERBASE\\USERS.BBS; tagsmith --undo 1 takes it "
         "back\n";
}

// Half the users of a sparse USERS.BBS on a tmpfs that fills qualify, most of them in its holes:
// those blocks are written (a store into a hole that faulted for want of a page would end the
// same way, through the one-byte write after it).
TEST(FlagBytesDisk, ScatteredChangesToTheHolesOfASparseFileOnAFullDiskEndWithDiskFull) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  constexpr size_t kSparseUsers = SparseFullDisk::kUsers;
  std::vector<bool> qualifies;
  const SparseFullDisk disk(drive, "size=4m", [&] {
    drive.Write(kUsersExtFile, ScatteredBirthDates(kSparseUsers, &qualifies));
  });
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  const std::string& usersPath = disk.usersPath();
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1Where(before, qualifies);
  const std::string ext = ReadWhole(drive / kUsersExtFile);

  TempDir cwd;
  TempDir state;
  const CommandRun run =
      RunCommand(CommandOptions(drive, cwd, state, {"--invert", "A1", "--born-by", kBornBy}));
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.err, "tagsmith: Disk full: C:\\EZY\\USERBASE\\USERS.BBS\n");
  const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  EXPECT_GT(check.newRecords, 0u) << "nothing was written before the disk filled";
  EXPECT_LT(check.newRecords, kSparseUsers) << "the disk never filled";
  // The record whose write failed is the first qualifying one that is not new.
  uint64_t written = 0;
  for (size_t i = 0; i < check.newRecords; ++i) written += qualifies[i];
  EXPECT_TRUE(qualifies[check.newRecords]);
  EXPECT_TRUE(run.out.ends_with(Counts(check.newRecords + 1, written))) << run.out;
  EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
}

TEST(FlagBytesDisk, ScatteredChangesBeyondAFileSizeLimitEndWithDiskFullAtTheLimit) {
  // The limit lies behind the flag byte of record 1500: the records before it may be changed in
  // place, the block that reaches the limit is written, and its write at the limit fails.
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  constexpr size_t kLimitUsers = 4000;
  constexpr size_t kLimitRecord = 1500;
  TempDir drive;
  TempDir cwd;
  TempDir state;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kLimitUsers, 4, &error)) << error;
  std::vector<bool> qualifies;
  drive.Write(kUsersExtFile, ScatteredBirthDates(kLimitUsers, &qualifies));
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1Where(before, qualifies);

  PlainProcess::Options options =
      CommandOptions(drive, cwd, state, {"--invert", "A1", "--born-by", kBornBy});
  options.fileSizeLimit = kLimitRecord * kRecord + 100;
  const CommandRun run = RunCommand(options);
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.err, "tagsmith: Disk full: C:\\EZY\\USERBASE\\USERS.BBS\n");
  const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  // Every qualifying record before the limit is new, none from it on.
  size_t firstAfter = kLimitRecord;
  while (!qualifies[firstAfter]) ++firstAfter;
  EXPECT_EQ(check.newRecords, firstAfter);
  uint64_t written = 0;
  for (size_t i = 0; i < kLimitRecord; ++i) written += qualifies[i];
  EXPECT_TRUE(run.out.ends_with(Counts(firstAfter + 1, written))) << run.out;
}

}  // namespace
}  // namespace tagsmith::testing
