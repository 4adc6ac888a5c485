// The program's four files replaced by things that are no regular file: a FIFO that nobody
// writes (an open of it would wait for ever) and /dev/zero (it never ends). The real program
// refuses each as it refuses a name it cannot use, with that file's own way back: the help text
// and the question for the EzyCom directory, or the re-entry of a name, and it goes on to a
// whole pass once a usable name is given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 20;
constexpr int kTimeoutMs = 20000;

enum class Kind { kFifo, kZero };
enum class Which { kConfigLine, kConfig, kUsers, kUsersExt };

struct SpecialCase {
  Which which;
  Kind kind;
};

std::string Describe(const SpecialCase& c) {
  const char* names[] = {"TAGSMITH.CFG", "CONFIG.EZY", "USERS.BBS", "USERSEXT.BBS"};
  return std::string(names[static_cast<int>(c.which)]) +
         (c.kind == Kind::kFifo ? " is a FIFO" : " is /dev/zero");
}

std::string TestName(const SpecialCase& c) {
  const char* names[] = {"ConfigLine", "Config", "Users", "UsersExt"};
  return std::string(names[static_cast<int>(c.which)]) +
         (c.kind == Kind::kFifo ? "Fifo" : "DevZero");
}

void PrintTo(const SpecialCase& c, std::ostream* out) {
  *out << Describe(c);
}

class SpecialFileTest : public ::testing::TestWithParam<SpecialCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), kUsers, 3, &error)) << error;
    before_ = ReadWhole(drive_ / kUsersFile);
  }

  // Puts the special file at `path`.
  static void Replace(const std::string& path, Kind kind) {
    std::filesystem::remove(path);
    if (kind == Kind::kFifo)
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    else
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
  }

  // Waits for `text` on a row below `row`; the row it is on, or 0.
  int WaitBelow(ProgramOnPty& program, std::string_view text, int row) {
    int found = 0;
    program.process().WaitUntil(
        [&] {
          for (int r = row + 1; r <= 25; ++r) {
            if (program.screen().RowText(r).find(text) != std::string::npos) {
              found = r;
              return true;
            }
          }
          return false;
        },
        kTimeoutMs);
    return found;
  }

  TempDir drive_;
  TempDir cwd_;
  std::string before_;
};

TEST_P(SpecialFileTest, IsRefusedWithTheWayBackOfThatFile) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const SpecialCase& c = GetParam();
  SCOPED_TRACE(Describe(c));
  std::filesystem::create_directories(drive_ / "EZY/GOOD");
  std::filesystem::copy_file(drive_ / kConfigFile, drive_ / "EZY/GOOD/CONFIG.EZY");
  std::filesystem::copy_file(drive_ / kUsersFile, drive_ / "EZY/USERBASE/REAL.BBS");
  std::filesystem::copy_file(drive_ / kUsersExtFile, drive_ / "EZY/USERBASE/REALEXT.BBS");
  switch (c.which) {
    case Which::kConfigLine:
      Replace(cwd_ / "TAGSMITH.CFG", c.kind);
      break;
    case Which::kConfig:
      Replace(drive_ / kConfigFile, c.kind);
      break;
    case Which::kUsers:
      Replace(drive_ / kUsersFile, c.kind);
      break;
    case Which::kUsersExt:
      Replace(drive_ / kUsersExtFile, c.kind);
      break;
  }

  ProgramOnPty program(drive_, cwd_);
  PtyProcess& process = program.process();
  if (c.which == Which::kConfigLine || c.which == Which::kConfig) {
    // Help text and question; a usable directory then leads on.
    ASSERT_TRUE(program.WaitForText("Please enter the path for EzyCom", kTimeoutMs))
        << program.Dump();
    EXPECT_TRUE(program.Shows("First I must know where your user base is located"));
    process.Write(c.which == Which::kConfig ? "C:\\EZY\\GOOD\r" : "C:\\EZY\r");
  }

  // A pass that inverts flag 1 of set A, for every user or, where USERSEXT.BBS is read, for
  // the users born on or before 2099-12-31 (all of them).
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs, c.which == Which::kUsersExt)) << program.Dump();
  process.Write("y\r");

  std::string realUsers = drive_ / kUsersFile;
  if (c.which == Which::kUsers || c.which == Which::kUsersExt) {
    // The name is not valid: the re-entry of the name, then the summary again.
    const int row = WaitBelow(program, "Please reenter the correct path and filename", 0);
    ASSERT_NE(row, 0) << program.Dump();
    EXPECT_TRUE(program.Shows(" is not a valid path/file name."));
    if (c.which == Which::kUsers) {
      process.Write("C:\\EZY\\USERBASE\\REAL.BBS\r");
      realUsers = drive_ / "EZY/USERBASE/REAL.BBS";
    } else {
      process.Write("C:\\EZY\\USERBASE\\REALEXT.BBS\r");
    }
    ASSERT_TRUE(program.WaitForQuestion("if this is correct", kTimeoutMs)) << program.Dump();
    process.Write("y\r");
  }
  ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
  EXPECT_TRUE(program.Shows(std::to_string(kUsers) + "  records changed.")) << program.Dump();
  EXPECT_TRUE(ReadWhole(realUsers) == InvertFlagA1(before_)) << "the pass did not change the base";
  process.Write("n\r");
  const auto status = process.Wait(kTimeoutMs);
  ASSERT_TRUE(status.has_value()) << program.Dump();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
}

// At the re-entry of the name of USERS.BBS the operator names CONFIG.EZY, then USERSEXT.BBS:
// neither is taken for USERS.BBS (they are only ever read), each is refused as a name that cannot
// be used and asked for again, and the real name then leads to the pass.
TEST(ReentryTest, TheFilesOnlyReadAreRefusedAndTheNameAskedAgain) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 4, &error)) << error;
  std::filesystem::rename(drive / kUsersFile, drive / "EZY/USERBASE/REAL.BBS");
  const std::string before = ReadWhole(drive / "EZY/USERBASE/REAL.BBS");
  const std::string config = ReadWhole(drive / kConfigFile);
  const std::string ext = ReadWhole(drive / kUsersExtFile);

  ProgramOnPty program(drive, cwd);
  PtyProcess& process = program.process();
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  process.Write("y\r");
  std::string refused = "C:\\EZY\\USERBASE\\USERS.BBS";  // missing
  for (const char* name :
       {"C:\\EZY\\CONFIG.EZY", "c:\\ezy\\userbase\\usersext.bbs", "C:\\EZY\\USERBASE\\REAL.BBS"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(program.WaitForQuestion("Please reenter the correct path and filename", kTimeoutMs))
        << program.Dump();
    EXPECT_TRUE(program.Shows(refused + " is not a valid path/file name.")) << program.Dump();
    refused = name;
    process.Write(std::string(name) + "\r");
    ASSERT_TRUE(program.WaitForQuestion("if this is correct", kTimeoutMs)) << program.Dump();
    process.Write("y\r");
  }
  ASSERT_TRUE(program.WaitForQuestion("Change more flags", kTimeoutMs)) << program.Dump();
  EXPECT_TRUE(program.Shows(std::to_string(kUsers) + "  records changed.")) << program.Dump();
  process.Write("n\r");
  const auto status = process.Wait(kTimeoutMs);
  ASSERT_TRUE(status.has_value()) << program.Dump();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  EXPECT_TRUE(ReadWhole(drive / kConfigFile) == config) << "CONFIG.EZY was written";
  EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS was written";
  EXPECT_TRUE(ReadWhole(drive / "EZY/USERBASE/REAL.BBS") == InvertFlagA1(before));
}

INSTANTIATE_TEST_SUITE_P(EachFile, SpecialFileTest,
                         ::testing::Values(SpecialCase{Which::kConfigLine, Kind::kFifo},
                                           SpecialCase{Which::kConfigLine, Kind::kZero},
                                           SpecialCase{Which::kConfig, Kind::kFifo},
                                           SpecialCase{Which::kConfig, Kind::kZero},
                                           SpecialCase{Which::kUsers, Kind::kFifo},
                                           SpecialCase{Which::kUsers, Kind::kZero},
                                           SpecialCase{Which::kUsersExt, Kind::kFifo},
                                           SpecialCase{Which::kUsersExt, Kind::kZero}),
                         [](const ::testing::TestParamInfo<SpecialCase>& info) {
                           return TestName(info.param);
                         });

}  // namespace
}  // namespace tagsmith::testing
