// A pass whose qualifying records lie scattered writes them in runs, the records between as
// read, while nobody else has the file open. Killed outright or ended by SIGTERM at random
// moments, it keeps the promise of every pass: each record wholly old or wholly new, the new
// ones first, USERSEXT.BBS untouched, the line after SIGTERM counting what is on disk, and the
// journal's undo giving USERS.BBS back byte for byte. (Scattered changes on a disk that fills
// and beyond a file size limit are rows of CommandPassDisk.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/faults/command_cuts.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/kill_window.h"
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
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 17, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1FromLevel(before);
  const std::vector<std::string> args = {"--invert", "a1", "--level", std::to_string(kLevel)};

  CutCommandPass(
      {.drive = drive,
       .cwd = cwd,
       .args = args,
       .before = before,
       .after = after,
       .wholeLine = Line(kUsers, QualifyingIn(before, kUsers), "complete"),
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
      kTimeoutMs);
}

}  // namespace
}  // namespace tagsmith::testing
