// Passes of the real program beside a real emulator: Debian's DOSBox, run headless, with DOS
// programs of the tests' own (tools/dos) that update users as a board's node does. DOSBox puts no
// lock on the host file, so a pass beside it writes nothing: it ends before its first write with
// exit status 75 and a line naming the emulator's process, and every update of the DOS program is
// there afterwards. --while-online runs the pass anyway, shared, and a user the DOS program kept
// meanwhile loses the pass's change: why the pass does not run beside it unasked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/dosbox_process.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 300;
constexpr size_t kFlags = 94;  // the four flag bytes, 94 to 97
constexpr int kStartMs = 30000;
constexpr int kDosEndMs = 120000;

class DosboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
    ASSERT_FALSE(DosProgramsPath().empty()) << "the DOS programs were not made: nasm is missing";
    if (DosboxPath().empty()) GTEST_SKIP() << "the emulator cannot start: dosbox is not installed";
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), kUsers, 14, &error)) << error;
  }

  std::string Users() const { return ReadWhole(drive_ / kUsersFile); }

  CommandRun Command(const std::vector<std::string>& args) {
    return RunCommand(CommandOptions(drive_, cwd_, state_, args));
  }

  // DOSBox running `command` from D:, once the DOS program has the user base open. Null when it
  // did not get there: skipWhy_ then tells why the emulator could not start, or the test failed
  // because the DOS program did.
  std::unique_ptr<DosboxProcess> Start(const std::string& command) {
    auto dos = std::make_unique<DosboxProcess>(drive_.path(), work_.path(), command);
    if (dos->WaitFor("READY", kStartMs)) return dos;
    if (dos->Left("FAILED")) {
      ADD_FAILURE() << command << " failed under DOSBox: " << dos->Output();
    } else if (dos->ended()) {
      skipWhy_ = "the emulator cannot start here: " + dos->Output();
    } else {
      ADD_FAILURE() << command << " did not get ready within " << kStartMs << " ms";
    }
    return nullptr;
  }

  // The first difference between `now` and `before` outside the counters and, where
  // `flagsToo` is false, the flag bytes; empty when there is none.
  static std::string OtherBytesChanged(const std::string& before, const std::string& now,
                                       bool flagsToo) {
    if (now.size() != before.size()) return "the file's size changed";
    for (size_t at = 0; at < before.size(); ++at) {
      const size_t field = at % kRecord;
      if (field >= kCallCounter && field < kCallCounter + 4) continue;
      if (!flagsToo && field >= kFlags && field < kFlags + 4) continue;
      if (now[at] != before[at])
        return "record " + std::to_string(at / kRecord) + " byte " + std::to_string(field);
    }
    return "";
  }

  static uint64_t Calls(const std::string& users) {
    uint64_t sum = 0;
    for (size_t k = 0; k < users.size() / kRecord; ++k) sum += CallCounter(users, k);
    return sum;
  }

  TempDir drive_;
  TempDir cwd_;
  TempDir state_;
  TempDir work_;
  std::string skipWhy_;
};

// A pass, an undo and --check beside a DOS program that updates users as fast as it can: the
// pass and the undo end before their first write with exit status 75, naming DOSBox's process,
// --check says that no pass can run now, and all the DOS program's updates are there.
TEST_F(DosboxTest, BesideDosboxThePassAndTheUndoWriteNothing) {
  constexpr int kUpdates = 12000;                        // several seconds under the emulator
  const CommandRun first = Command({"--invert", "A1"});  // a pass for the undo to take back
  ASSERT_EQ(first.exitStatus(), 0) << first.out << first.err;
  const std::string before = Users();
  auto dos = Start("UPDATE.COM " + std::to_string(kUpdates));
  if (!dos) {
    if (!skipWhy_.empty()) GTEST_SKIP() << skipWhy_;
    return;
  }
  const std::string opener = "is open in pid " + std::to_string(dos->pid()) + " (dosbox)";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--add", "B3"}, std::vector<std::string>{"--undo", "--yes"}}) {
    SCOPED_TRACE(args[0]);
    const CommandRun run = Command(args);
    EXPECT_EQ(run.exitStatus(), 75) << run.out << run.err;
    EXPECT_NE(run.err.find(opener), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("a pass writes nothing beside it"), std::string::npos) << run.err;
  }
  const CommandRun check = Command({"--check"});
  EXPECT_EQ(check.exitStatus(), 1) << check.out;
  EXPECT_NE(check.out.find("No pass can run now: pid " + std::to_string(dos->pid()) + " (dosbox)"),
            std::string::npos)
      << check.out;
  EXPECT_FALSE(dos->Left("DONE")) << "the DOS program ended before the passes: give it more";

  ASSERT_TRUE(dos->WaitFor("DONE", kDosEndMs)) << dos->Output();
  ASSERT_TRUE(dos->WaitForEnd(kDosEndMs));
  const std::string after = Users();
  EXPECT_EQ(OtherBytesChanged(before, after, true), "") << "a pass wrote";
  EXPECT_EQ(Calls(after), Calls(before) + kUpdates) << "updates of the DOS program were lost";
  std::printf("%d DOS updates beside a pass and an undo that wrote nothing: %llu lost\n", kUpdates,
              static_cast<unsigned long long>(Calls(before) + kUpdates - Calls(after)));
}

// The DOS program keeps user 7 for three seconds. The pass refuses; with --while-online it runs,
// every other user gets the flag, and user 7's record, written back by the DOS program from
// what it read before the pass, loses the pass's change (DOSBox took no lock for it).
TEST_F(DosboxTest, WhileOnlineThePassRunsAndAUserKeptByTheBoardLosesItsChange) {
  constexpr size_t kHeld = 7;
  const std::string before = Users();
  auto dos = Start("HOLD.COM " + std::to_string(kHeld) + " 3");
  if (!dos) {
    if (!skipWhy_.empty()) GTEST_SKIP() << skipWhy_;
    return;
  }
  const CommandRun refused = Command({"--invert", "A1"});
  EXPECT_EQ(refused.exitStatus(), 75) << refused.out << refused.err;
  EXPECT_TRUE(Users() == before) << "the refused pass wrote";
  const CommandRun pass = Command({"--invert", "A1", "--while-online"});
  EXPECT_EQ(pass.exitStatus(), 0) << pass.out << pass.err;
  EXPECT_NE(pass.out.find(std::to_string(kUsers) + " processed"), std::string::npos) << pass.out;
  EXPECT_FALSE(dos->Left("DONE")) << "the DOS program let the user go before the pass";
  ASSERT_TRUE(dos->WaitFor("DONE", kDosEndMs)) << dos->Output();
  ASSERT_TRUE(dos->WaitForEnd(kDosEndMs));

  const std::string after = Users();
  const std::string inverted = InvertFlagA1(before);
  EXPECT_EQ(OtherBytesChanged(before, after, false), "");
  EXPECT_EQ(CallCounter(after, kHeld), CallCounter(before, kHeld) + 1);
  size_t lost = 0;
  for (size_t k = 0; k < kUsers; ++k) {
    const uint8_t flag = static_cast<uint8_t>(after[k * kRecord + kFlags]);
    if (k == kHeld) {
      lost += flag == static_cast<uint8_t>(before[k * kRecord + kFlags]);
    } else {
      EXPECT_EQ(flag, static_cast<uint8_t>(inverted[k * kRecord + kFlags])) << "record " << k;
    }
  }
  EXPECT_EQ(lost, 1u) << "the held user kept the pass's change: DOSBox locked after all?";
}

}  // namespace
}  // namespace tagsmith::testing
