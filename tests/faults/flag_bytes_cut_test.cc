// A pass whose qualifying records lie scattered has their flag bytes set in place through a shared
// mapping of USERS.BBS. Killed outright or ended by SIGTERM at random moments, it keeps the
// promise of a pass that writes records: each record wholly old or wholly new, the new ones
// first, USERSEXT.BBS untouched, the line after SIGTERM counting what is on disk, and the
// journal's undo giving USERS.BBS back byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "platform/posix_files.h"
#include "tests/faults/command_fixture.h"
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

std::string Line(uint64_t processed, uint64_t qualifying) {
  return "invert Flag A # 1 for all users in C:\\EZY\\USERBASE\\USERS.BBS based on security level "
         "equal to or greater than " +
         std::to_string(kLevel) + ": " + std::to_string(processed) + " processed, " +
         std::to_string(qualifying) + " qualifying, " + std::to_string(qualifying) + " changed\n";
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
  {
    PosixStateFiles files;
    std::unique_ptr<HostFile> file;
    ASSERT_EQ(files.OpenFile(usersPath, true, &file), 0);
    if (!file->CanSetBytes(0, 64 * 1024, 1000))
      GTEST_SKIP() << "the temporary folder's file system is not one that overwrites in place";
  }
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1FromLevel(before);
  const std::string ext = ReadWhole(drive / kUsersExtFile);
  const std::vector<std::string> args = {"--invert", "a1", "--level", std::to_string(kLevel)};

  int64_t runMs = 0;
  {
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run = RunCommand(CommandOptions(drive, cwd, state, args), kTimeoutMs);
    runMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
    ASSERT_EQ(run.exitStatus(), 0) << DescribeStatus(run.status) << run.err;
    EXPECT_EQ(run.out, Line(kUsers, QualifyingIn(before, kUsers)));
  }
  ASSERT_TRUE(ReadWhole(usersPath) == after)
      << "a whole pass did not invert the qualifying records";

  std::mt19937 random(20261224);
  int64_t earliestMs = 0;
  int64_t latestMs = std::max<int64_t>(runMs, 1);
  int cutInside[2] = {0, 0};
  std::string outcomes;
  for (int cut = 0; cut < kMaxCuts && (cutInside[0] < kCuts / 2 || cutInside[1] < kCuts / 2);
       ++cut) {
    const int signo = cut % 2 == 0 ? SIGKILL : SIGTERM;
    drive.Write(kUsersFile, before);
    TempDir cutState;
    const int64_t delayMs =
        std::uniform_int_distribution<int64_t>(earliestMs, std::max(earliestMs, latestMs))(random);
    SCOPED_TRACE("signal " + std::to_string(signo) + " at " + std::to_string(delayMs) +
                 " ms of a pass of " + std::to_string(runMs) + " ms");
    PlainProcess process(CommandOptions(drive, cwd, cutState, args));
    process.Drain(static_cast<int>(delayMs));
    process.Signal(signo);
    const std::optional<int> status = process.Wait(kTimeoutMs);
    ASSERT_TRUE(status.has_value()) << "the program did not end";

    const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
    EXPECT_EQ(check.problem, "");
    EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
    const bool inside = check.newRecords > 0 && check.newRecords < kUsers;
    if (inside) ++cutInside[signo == SIGKILL ? 0 : 1];
    if (check.newRecords == kUsers) latestMs = delayMs;
    if (check.newRecords == 0) earliestMs = delayMs;
    if (earliestMs >= latestMs) earliestMs = latestMs / 2;
    outcomes += (signo == SIGKILL ? " K" : " T") + std::to_string(check.newRecords);

    if (signo == SIGTERM && inside && WIFEXITED(*status)) {
      // Ended between two blocks: the line counts the whole blocks on disk. (The prefix of new
      // records may run on past the last block written up to the next qualifying record.)
      EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
      const std::string& out = process.out();
      const size_t processedAt = out.rfind(": ");
      ASSERT_NE(processedAt, std::string::npos) << out;
      const uint64_t processed = std::stoull(out.substr(processedAt + 2));
      EXPECT_EQ(out, Line(processed, QualifyingIn(before, processed)));
      EXPECT_GE(check.newRecords, processed);
    }
    if (check.newRecords > 0) {
      const CommandRun undo = RunCommand(CommandOptions(drive, cwd, cutState, {"--undo", "--yes"}));
      EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
      EXPECT_TRUE(ReadWhole(usersPath) == before) << "the undo after the cut did not restore it";
    }
  }
  EXPECT_GE(cutInside[0], 1) << "no SIGKILL fell inside the pass:" << outcomes;
  EXPECT_GE(cutInside[1], 1) << "no SIGTERM fell inside the pass:" << outcomes;
  std::printf("pass of %lld ms; new records after each cut:%s\n", static_cast<long long>(runMs),
              outcomes.c_str());
}

}  // namespace
}  // namespace tagsmith::testing
