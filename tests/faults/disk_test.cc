// The real program on user bases whose USERS.BBS cannot take the run's writes: a disk that fills
// during the run, and a file that may only be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tests/faults/disk_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/mount.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr int kTimeoutMs = 60000;

// Confirms on `program` a pass that inverts flag A1 for every user, and waits for the program's
// end, which a failed write makes: exit status 1 and the terminal's modes given back.
void RunFailingPass(ProgramOnPty& program) {
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  program.process().Write("y\r");
  const auto status = program.process().Wait(kTimeoutMs);
  ASSERT_TRUE(status.has_value()) << "the program did not end" << program.Dump();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeStatus(status);
  EXPECT_TRUE(SameModes(program.process().modes(), program.process().initialModes()))
      << "the terminal was left in raw mode";
}

TEST(DiskFullTest, RunEndsWithDiskFullAndLeavesWholeRecordsWrittenBeforeIt) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  const SparseFullDisk disk(drive, "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  constexpr size_t kUsers = SparseFullDisk::kUsers;
  const std::string& usersPath = disk.usersPath();
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1(before);
  const std::string ext = ReadWhole(drive / kUsersExtFile);

  TempDir cwd;
  ProgramOnPty program(drive, cwd);
  ASSERT_NO_FATAL_FAILURE(RunFailingPass(program));
  const std::string& output = program.process().output();
  const size_t named = output.find("Disk full");
  EXPECT_NE(named, std::string::npos) << "no line names the error" << program.Dump();
  if (named != std::string::npos) {
    EXPECT_NE(output.find("USERS.BBS", named), std::string::npos) << "the line names no file";
  }
  EXPECT_TRUE(program.Shows("Disk full")) << program.Dump();

  const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  EXPECT_GT(check.newRecords, 0u) << "nothing was written before the disk filled";
  EXPECT_LT(check.newRecords, kUsers) << "the disk never filled";
  EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
  std::printf("disk full after %zu of %zu records\n", check.newRecords, kUsers);
}

// A limit on the size of the files the program may write (ulimit -f) that falls inside a record
// of USERS.BBS: the write that reaches it stores part of the block and then fails. The program
// ends with Disk full like on a full disk, with the terminal given back, and the record at the
// limit is left as it was.
TEST(FileSizeLimitTest, WriteBeyondTheLimitEndsWithDiskFullAndWholeRecords) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  constexpr size_t kUsers = 4000;
  constexpr size_t kLimitRecord = 1500;
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 4, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string after = InvertFlagA1(before);

  // The limit lies behind the flag byte of record 1500, so a cut there would show.
  ProgramOnPty program(drive, cwd, false, kLimitRecord * kRecord + 100);
  ASSERT_NO_FATAL_FAILURE(RunFailingPass(program));
  EXPECT_NE(program.process().output().find("Disk full"), std::string::npos) << program.Dump();
  const RecordCheck check = CheckWholeRecords(before, after, ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.newRecords, kLimitRecord);
}

// The line that names the error goes to a standard error that is a file already at the size
// limit: SIGXFSZ is still ignored then, so the program is not killed by its last message and
// ends with exit status 1, the terminal given back.
TEST(FileSizeLimitTest, TheLastMessageBeyondTheLimitDoesNotKillTheProgram) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  constexpr long kLimit = 1000;
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 40, 4, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string log = cwd.Write("errors.log", std::string(kLimit, 'x'));

  ProgramOnPty program(drive, cwd, [&](PtyProcess::Options& options) {
    options.fileSizeLimit = kLimit;
    options.stderrPath = log;
  });
  ASSERT_NO_FATAL_FAILURE(RunFailingPass(program));
  EXPECT_EQ(ReadWhole(log), std::string(kLimit, 'x')) << "the log grew beyond its limit";
  const RecordCheck check = CheckWholeRecords(before, InvertFlagA1(before), ReadWhole(usersPath));
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.newRecords, static_cast<size_t>(kLimit) / kRecord);
}

// How USERS.BBS is kept from being written.
enum class Refusal { kNotTheOwner, kReadOnlyMount };
void PrintTo(Refusal refusal, std::ostream* out) {
  *out << (refusal == Refusal::kNotTheOwner ? "not the owner" : "a read-only mount");
}

class UnwritableTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(UnwritableTest, RefusedBeforeTheRunThenPathReentry) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const Refusal refusal = GetParam();
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 300, 9, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  std::unique_ptr<Mount> readOnly;
  if (refusal == Refusal::kNotTheOwner) {
    std::string why;
    const std::string program = BinaryForNobody(&why);
    if (program.empty()) GTEST_SKIP() << "no copy of the program for nobody: " << why;
    const auto runnable = RunAsNobody([&] { return access(program.c_str(), X_OK) == 0 ? 1 : 0; });
    if (runnable != 1) GTEST_SKIP() << "user nobody cannot run " << program;
    // The program runs as nobody (a test run by a user other than root is one already): the
    // directories may be entered, the file only read.
    drive.Chmod("", 0755);
    cwd.Chmod("", 0755);
    ASSERT_EQ(chmod(usersPath.c_str(), 0444), 0);
  } else {
    const std::string dir = drive / "EZY/USERBASE";
    readOnly = std::make_unique<Mount>(dir.c_str(), dir, nullptr, MS_BIND, nullptr);
    if (!readOnly->mounted()) GTEST_SKIP() << "cannot bind-mount: " << readOnly->error();
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
  }
  const std::string before = ReadWhole(usersPath);
  const std::string ext = ReadWhole(drive / kUsersExtFile);

  ProgramOnPty program(drive, cwd, refusal == Refusal::kNotTheOwner);
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  program.process().Write("y\r");
  EXPECT_TRUE(program.WaitForText("C:\\EZY\\USERBASE\\USERS.BBS cannot be written.", kTimeoutMs))
      << program.Dump();
  ASSERT_TRUE(program.WaitForText("Please reenter the correct path and filename", kTimeoutMs))
      << program.Dump();
  EXPECT_FALSE(program.Shows("processed")) << "records were read" << program.Dump();

  // The same name again is refused again; an empty one then, and no to its summary.
  program.process().Write("C:\\EZY\\USERBASE\\USERS.BBS\r");
  ASSERT_TRUE(program.WaitForQuestion("if this is correct", kTimeoutMs)) << program.Dump();
  program.process().Write("y\r");
  ASSERT_TRUE(program.process().WaitUntil(
      [&] {
        return program.screen().RowText(program.screen().cursorRow()).starts_with("Please reenter");
      },
      kTimeoutMs))
      << program.Dump();
  program.process().Write("\r");
  ASSERT_TRUE(program.WaitForQuestion("if this is correct", kTimeoutMs)) << program.Dump();
  EXPECT_TRUE(program.Shows("for all users in")) << program.Dump();
  program.process().Write("n\r");
  ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
  EXPECT_TRUE(program.Shows(" 0  records changed.")) << program.Dump();
  EXPECT_TRUE(program.Shows(" 0  records processed.")) << program.Dump();
  program.process().Write("n\r");
  const auto status = program.process().Wait(kTimeoutMs);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);

  EXPECT_TRUE(ReadWhole(usersPath) == before) << "USERS.BBS changed";
  EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
}

INSTANTIATE_TEST_SUITE_P(Refusals, UnwritableTest,
                         ::testing::Values(Refusal::kNotTheOwner, Refusal::kReadOnlyMount),
                         [](const auto& info) {
                           return info.param == Refusal::kNotTheOwner ? "NotTheOwner"
                                                                      : "ReadOnlyMount";
                         });

}  // namespace
}  // namespace tagsmith::testing
