// The program itself on a real terminal: tmux, from start-up to its exit status, with the user
// base checked on disk at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/binary_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tools/demo_base.h"

namespace tagsmith {
namespace {

using testing::BinaryPath;
using testing::RunCommand;
using testing::TempDir;
using testing::TmuxSession;

constexpr size_t kUsers = 500;

std::string Row(const std::vector<std::string>& rows, int row) {
  return row <= static_cast<int>(rows.size()) ? rows[row - 1] : std::string();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BinaryPath().empty()) GTEST_SKIP() << "TAGSMITH_BINARY is not set";
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), kUsers, 3, &error)) << error;
    usersBefore_ = drive_.Read("EZY/USERBASE/USERS.BBS");
    extBefore_ = drive_.Read("EZY/USERBASE/USERSEXT.BBS");
  }

  // Starts the program on the demo base, its journals beside it, and waits for its first
  // question.
  void StartProgram() {
    ASSERT_TRUE(tmux_.Start({BinaryPath()}, {{"TAGSMITH_DRIVE_C", drive_.path()},
                                             {"EZY", "C:\\EZY"},
                                             {"TAGSMITH_JOURNAL_DIR", drive_ / "journal"}}))
        << "tmux did not start";
    ASSERT_TRUE(tmux_.WaitForText("Would you like to perform a conditional global replace?"))
        << tmux_.Screen();
  }

  // Types `answer` and Enter, then waits until `next` shows.
  void Answer(const std::string& answer, const std::string& next) {
    if (!answer.empty()) tmux_.Type(answer);
    tmux_.SendKeys({"Enter"});
    ASSERT_TRUE(tmux_.WaitForText(next)) << "after '" << answer << "':\n" << tmux_.Screen();
  }

  void ExpectEnded(int status) {
    EXPECT_EQ(tmux_.WaitForExit(), status) << tmux_.Screen();
    std::set<std::string> words;
    std::istringstream in(tmux_.SttyAfterExit());
    for (std::string word; in >> word;) words.insert(word);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
      EXPECT_TRUE(words.count(mode)) << mode << " not restored";
  }

  std::string Users() const { return drive_.Read("EZY/USERBASE/USERS.BBS"); }

  TempDir drive_;
  TmuxSession tmux_;
  std::string usersBefore_;
  std::string extBefore_;
};

TEST_F(ProgramTest, ConditionalPassFromStartUpToExit) {
  StartProgram();
  std::vector<std::string> rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 1), "       Welcome to Wren's EzyCom User base editor.");
  EXPECT_EQ(Row(rows, 3), "                      v 1.00");
  EXPECT_EQ(Row(rows, 9), "Would you like to perform a conditional global replace?");
  EXPECT_EQ(tmux_.Cursor(), std::make_pair(56, 8));

  Answer("y", "Select the condition to use?");
  rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 10), "You may set flags based on:");
  EXPECT_EQ(Row(rows, 14), "  <0> DO NOT SET A CONDITION - let me outa here!");
  EXPECT_EQ(Row(rows, 21), "Select the condition to use?");

  Answer("1", "Enter the security level to use as the filter?");
  EXPECT_EQ(Row(tmux_.Capture(), 22), "Use number 0 - 653555");

  // After the value the screen is cleared and the banner drawn again: row 9 is empty.
  Answer("20000", " Please enter the Flag set to modify ?");
  rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 1), "");
  EXPECT_EQ(Row(rows, 9), "");
  EXPECT_EQ(Row(rows, 10), " Please enter the Flag set to modify ?");

  Answer("b", " Please enter the flag # to globally change:");
  Answer("3", "Enter <A> to add flags to all records");
  Answer("a", " Enter <Y> if this is correct, <N> to abort:  ?");
  rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 14),
            "Please verify the entries below.  This is your LAST opportunity to abort.");
  EXPECT_EQ(Row(rows, 15),
            "You have elected to add Flag B # 3  for all users in C:\\EZY\\USERBASE\\USERS.BBS");
  EXPECT_EQ(Row(rows, 16), "based on security level equal to or greater than  20000");

  Answer("y", "records processed.");
  rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 20), "Record # " + std::to_string(kUsers) + "  processed");
  EXPECT_EQ(Row(rows, 22), " " + std::to_string(kUsers) + "  records processed.");
  EXPECT_EQ(Row(rows, 23), "Change more flags ?");

  // Count the users that qualify, to check the totals row and the bytes on disk.
  const std::string users = Users();
  ASSERT_EQ(users.size(), usersBefore_.size());
  size_t qualifying = 0;
  for (size_t i = 0; i < kUsers; ++i) {
    const auto* before = reinterpret_cast<const uint8_t*>(usersBefore_.data() + i * 128);
    const auto* after = reinterpret_cast<const uint8_t*>(users.data() + i * 128);
    const bool qualifies = (before[88] | before[89] << 8) >= 20000;
    qualifying += qualifies;
    for (int b = 0; b < 128; ++b) {
      const uint8_t expected = b == 95 && qualifies ? (before[b] | 4) : before[b];
      ASSERT_EQ(after[b], expected) << "user " << i << " byte " << b;
    }
  }
  EXPECT_EQ(Row(rows, 21), " " + std::to_string(qualifying) + "  records changed.");
  EXPECT_EQ(drive_.Read("EZY/USERBASE/USERSEXT.BBS"), extBefore_);

  tmux_.Type("n");
  tmux_.SendKeys({"Enter"});
  ExpectEnded(0);
  // The last screen stays in sight.
  rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 23), "Change more flags ? n");
  EXPECT_EQ(Row(rows, 22), " " + std::to_string(kUsers) + "  records processed.");
}

TEST_F(ProgramTest, MissingUserFileIsReenteredAndTheRunGoesOnUnderTheNewName) {
  // The user file is not where CONFIG.EZY says; the operator names where it is.
  std::filesystem::rename(drive_ / "EZY/USERBASE/USERS.BBS", drive_ / "EZY/USERBASE/MOVED.BBS");
  StartProgram();
  Answer("n", " Please enter the Flag set to modify ?");
  Answer("a", " Please enter the flag # to globally change:");
  Answer("1", "Enter <A> to add flags to all records");
  Answer("i", " Enter <Y> if this is correct, <N> to abort:  ?");
  Answer("y", "Please reenter the correct path and filename: ?");
  std::vector<std::string> rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 18), "C:\\EZY\\USERBASE\\USERS.BBS is not a valid path/file name.")
      << tmux_.Screen();
  EXPECT_FALSE(drive_.Exists("EZY/USERBASE/USERS.BBS"));  // never created

  Answer("c:\\ezy\\userbase\\moved.bbs", "for all users in c:\\ezy\\userbase\\moved.bbs");
  rows = tmux_.Capture();
  EXPECT_EQ(Row(rows, 20), "Flag A # 1  for all users in c:\\ezy\\userbase\\moved.bbs")
      << tmux_.Screen();
  Answer("y", "records processed.");
  EXPECT_TRUE(tmux_.WaitForText(" " + std::to_string(kUsers) + "  records changed."))
      << tmux_.Screen();
  tmux_.SendKeys({"Enter"});
  ExpectEnded(0);

  const std::string moved = drive_.Read("EZY/USERBASE/MOVED.BBS");
  ASSERT_EQ(moved.size(), usersBefore_.size());
  for (size_t i = 0; i < moved.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(moved[i]),
              static_cast<uint8_t>(i % 128 == 94 ? usersBefore_[i] ^ 1 : usersBefore_[i]))
        << "byte " << i;
}

TEST_F(ProgramTest, CtrlCEndsWithBreakAndLeavesTheBaseAlone) {
  StartProgram();
  Answer("n", " Please enter the Flag set to modify ?");
  tmux_.Type("ab");
  tmux_.SendKeys({"Home", "C-c"});
  ASSERT_TRUE(tmux_.WaitForText("*Break*")) << tmux_.Screen();
  EXPECT_EQ(Row(tmux_.Capture(), 10), " Please enter the Flag set to modify ? ab*Break*");
  ExpectEnded(0);
  EXPECT_EQ(Users(), usersBefore_);
}

// tmux keeps a pane's default foreground as a terminal does: light grey while the program runs,
// so that a cursor drawn in it shows on the black cells, and the terminal's own after it.
TEST_F(ProgramTest, TheDefaultForegroundIsGreyWhileItRunsAndTheTerminalsOwnAfter) {
  StartProgram();
  EXPECT_EQ(tmux_.Display("#{pane_fg}"), "#aaaaaa");
  tmux_.SendKeys({"C-c"});
  ASSERT_TRUE(tmux_.WaitForText("*Break*")) << tmux_.Screen();
  ExpectEnded(0);
  EXPECT_EQ(tmux_.Display("#{pane_fg}"), "default");
}

TEST_F(ProgramTest, TheSummaryIsNotAnsweredUnderTheSmallTerminalNotice) {
  StartProgram();
  Answer("n", " Please enter the Flag set to modify ?");
  Answer("b", " Please enter the flag # to globally change:");
  Answer("3", "Enter <A> to add flags to all records");
  Answer("a", " Enter <Y> if this is correct, <N> to abort:  ?");
  const std::vector<std::string> summary = tmux_.Capture();
  const std::pair<int, int> cursor = tmux_.Cursor();

  // Most terminals open at 80x24: a yes typed under the notice must not start the run.
  const std::string bytes = tmux_.dir() + "/bytes";
  tmux_.Tmux({"pipe-pane", "-o", "-t", "0", "cat > " + testing::ShellQuote(bytes)});
  tmux_.Resize(80, 24);
  ASSERT_TRUE(tmux_.WaitForText("at least 80x25")) << tmux_.Screen();
  tmux_.Type("y");
  tmux_.SendKeys({"Enter"});
  // Both keys were taken and dropped: two bells.
  std::string written;
  for (int i = 0; i < 1000 && std::count(written.begin(), written.end(), '\a') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(bytes, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(std::count(written.begin(), written.end(), '\a'), 2) << tmux_.Screen();

  // Large enough again: the summary as it was, its question unanswered.
  tmux_.Resize(80, 25);
  ASSERT_TRUE(tmux_.WaitFor([&](const std::vector<std::string>& rows) { return rows == summary; }))
      << tmux_.Screen();
  EXPECT_EQ(tmux_.Cursor(), cursor);
  EXPECT_EQ(Users(), usersBefore_);
  Answer("n", "Change more flags ?");
  EXPECT_EQ(Users(), usersBefore_);
}

TEST(ProgramOptionsTest, HelpAndVersionPrintAndExit) {
  if (BinaryPath().empty()) GTEST_SKIP() << "TAGSMITH_BINARY is not set";
  int status = -1;
  EXPECT_NE(RunCommand({BinaryPath(), "--help"}, {}, &status).find("TAGSMITH_DRIVE_"),
            std::string::npos);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunCommand({BinaryPath(), "--version"}, {}, &status), "tagsmith 1.00\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tagsmith
