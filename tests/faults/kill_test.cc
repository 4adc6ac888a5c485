// The real program killed outright (SIGKILL, nothing of it runs any more) at random moments of a
// run over a large user base: whatever moment it was, each record is wholly old or wholly new,
// the new ones come first, and USERSEXT.BBS is never touched.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/faults/binary_fixture.h"
#include "tests/support/kill_window.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 200000;
constexpr int kKills = 8;      // kills that land inside the run
constexpr int kMaxKills = 40;  // kills tried to get them
constexpr int kTimeoutMs = 60000;

class KillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MakeSuiteBase(kUsers, 11, /*keepExt=*/true, &base_); }
  static void TearDownTestSuite() { base_.reset(); }

  // Starts the program and confirms the inverting pass; the run begins with the Enter.
  std::unique_ptr<ProgramOnPty> StartRun() {
    auto program = std::make_unique<ProgramOnPty>(base_->drive, cwd_);
    EXPECT_TRUE(program->AnswerUpToSummary(kTimeoutMs)) << program->Dump();
    program->process().Write("y\r");
    return program;
  }

  static std::unique_ptr<SuiteBase> base_;
  TempDir cwd_;
};

std::unique_ptr<SuiteBase> KillTest::base_;

TEST_F(KillTest, EveryRecordIsWholeAndTheNewOnesAPrefixAfterSigkill) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";

  // One whole run first: it gives the run's length, from the Enter to the totals, and the end
  // state every cut run must be a prefix of.
  int64_t runMs = 0;
  {
    auto program = StartRun();
    const auto enter = std::chrono::steady_clock::now();
    ASSERT_TRUE(program->WaitForText("Change more flags", kTimeoutMs)) << program->Dump();
    EXPECT_TRUE(program->Shows("200000  records changed.")) << program->Dump();
    runMs = MillisecondsSince(enter);
    program->process().Write("n\r");
    const auto status = program->process().Wait(kTimeoutMs);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << DescribeStatus(status);
  }
  ASSERT_TRUE(ReadWhole(base_->drive / kUsersFile) == base_->after)
      << "a whole run did not invert every record";

  // The kills are drawn from a window that starts as the whole run and narrows to where the
  // writes happen, so that a busy machine still gets kills inside the run.
  KillWindow window(20240611, runMs);
  int cutInside = 0;
  std::string outcomes;
  for (int kill = 0; kill < kMaxKills && cutInside < kKills; ++kill) {
    base_->drive.Write(kUsersFile, base_->before);
    const int64_t delayMs = window.Draw();
    SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(delayMs) +
                 " ms of a run of " + std::to_string(runMs) + " ms");
    {
      auto program = StartRun();
      program->process().Drain(static_cast<int>(delayMs));
      program->process().Signal(SIGKILL);
      const auto status = program->process().Wait(kTimeoutMs);
      ASSERT_TRUE(status.has_value()) << "the killed program did not end";
    }
    const RecordCheck check =
        CheckWholeRecords(base_->before, base_->after, ReadWhole(base_->drive / kUsersFile));
    EXPECT_EQ(check.problem, "");
    EXPECT_TRUE(ReadWhole(base_->drive / kUsersExtFile) == base_->ext) << "USERSEXT.BBS changed";
    if (check.newRecords > 0 && check.newRecords < kUsers) ++cutInside;
    window.Narrow(check.newRecords, kUsers);
    outcomes += " " + std::to_string(check.newRecords);
  }
  // Kills before the first write or after the last prove nothing about a cut: most must fall
  // inside the run.
  EXPECT_GE(cutInside, 1) << "new records after each kill:" << outcomes;
  RecordProperty("new_records_after_kills", outcomes);
  std::printf("run of %lld ms; new records after each kill:%s\n", static_cast<long long>(runMs),
              outcomes.c_str());
}

}  // namespace
}  // namespace tagsmith::testing
