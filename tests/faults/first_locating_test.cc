// The real program on a terminal of its own, finding the user base the first time: a board run
// under dosemu needs no drive variable, and an end before the user base was found tells, below
// the screen, where the program looked and why each place failed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr char kFirstQuestion[] = "Would you like to perform a conditional global replace?";
constexpr char kPathQuestion[] = "Please enter the path for EzyCom?";

struct Started {
  VtermScreen screen;
  std::unique_ptr<PtyProcess> process;
  bool Shows(std::string_view text) const {
    for (int row = 1; row <= 25; ++row)
      if (screen.RowText(row).find(text) != std::string::npos) return true;
    return false;
  }
  bool WaitFor(std::string_view text) {
    return process->WaitUntil([&] { return Shows(text); }, 10000);
  }
};

std::unique_ptr<Started> Start(const TempDir& cwd,
                               std::vector<std::pair<std::string, std::string>> environment) {
  auto started = std::make_unique<Started>();
  PtyProcess::Options options;
  options.argv = {BinaryPath()};
  options.environment = std::move(environment);
  options.currentDirectory = cwd.path();
  started->process = std::make_unique<PtyProcess>(options);
  Started* raw = started.get();
  started->process->OnOutput([raw](std::string_view bytes) { raw->screen.Feed(bytes); });
  return started;
}

TEST(FirstLocating, ABoardUnderDosemuNeedsNoDriveVariable) {
  if (BinaryPath().empty()) GTEST_SKIP() << "TAGSMITH_BINARY is not set";
  TempDir home;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(home.MakeDir(".dosemu/drive_c"), 20, 5, &error)) << error;
  auto program = Start(cwd, {{"HOME", home.path()}, {"EZY", "C:\\EZY"}});
  ASSERT_TRUE(program->WaitFor(kFirstQuestion)) << program->process->output();
  program->process->Write("\x03");
  const std::optional<int> status = program->process->Wait(10000);
  ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Each way of not finding the user base, ended by Ctrl+C at the question for the path.
TEST(FirstLocating, AnEndBeforeTheUserBaseWasFoundTellsWhereItLooked) {
  if (BinaryPath().empty()) GTEST_SKIP() << "TAGSMITH_BINARY is not set";
  struct Case {
    const char* what;
    const char* ezy;
    std::vector<std::string> lines;  // below the screen; "$C" is drive C:'s folder
  };
  const Case cases[] = {
      {"the drive is not mapped",
       "Q:\\EZY",
       {"tagsmith: Q:\\EZY\\CONFIG.EZY: drive Q: is not mapped (set TAGSMITH_DRIVE_Q, or make "
        "/.dosemu/drive_q)"}},
      {"no such folder",
       "C:\\NOWHERE",
       {"tagsmith: C:\\NOWHERE\\CONFIG.EZY -> $C/NOWHERE/CONFIG.EZY: no such folder"}},
      {"no such file", "C:\\", {"tagsmith: C:\\CONFIG.EZY -> $C/CONFIG.EZY: no such file"}},
      {"a folder where the file should be",
       "C:\\EZY\\USERBASE\\USERS.BBS\\X",
       {"tagsmith: C:\\EZY\\USERBASE\\USERS.BBS\\X\\CONFIG.EZY -> "
        "$C/EZY/USERBASE/USERS.BBS/X/CONFIG.EZY: not a folder: a file stands where a folder of "
        "the name should be"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    TempDir cwd;
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive.path(), 5, 1, &error)) << error;
    auto program = Start(cwd, {{"TAGSMITH_DRIVE_C", drive.path()}, {"EZY", c.ezy}});
    ASSERT_TRUE(program->WaitFor(kPathQuestion)) << program->process->output();
    std::vector<std::string> before;
    for (int row = 1; row <= 25; ++row) before.push_back(program->screen.RowText(row));
    const size_t shownBefore = program->process->output().size();
    program->process->Write("\x03");
    const std::optional<int> status = program->process->Wait(10000);
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The lines come last, each on a row of its own below the question.
    std::string expected;
    for (std::string line : c.lines) {
      for (size_t at; (at = line.find("$C")) != std::string::npos;)
        line.replace(at, 2, drive.path());
      expected += line + "\r\n";
    }
    const std::string after = program->process->output().substr(shownBefore);
    EXPECT_TRUE(after.ends_with(expected)) << after;
    // The screen is as it was, but for *Break* behind the question and the lines under it (an
    // 80-column terminal wraps them).
    for (int row = 1; row <= 25; ++row) {
      const std::string now = program->screen.RowText(row);
      if (before[row - 1].find(kPathQuestion) != std::string::npos) {
        EXPECT_TRUE(now.starts_with(kPathQuestion + std::string(" *Break*"))) << now;
        const std::string next = program->screen.RowText(row + 1);
        const std::string first = expected.substr(0, std::min<size_t>(expected.find('\r'), 80));
        EXPECT_EQ(next.substr(0, next.find_last_not_of(' ') + 1), first);
        break;
      }
      EXPECT_EQ(now, before[row - 1]) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace tagsmith::testing
