// Keys a sysop types before the program has taken the terminal (while it is still loading) are
// the first answers, as on the original system, where the keyboard buffer kept them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/faults/binary_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr int kTimeoutMs = 20000;

TEST(KeysBeforeStartTest, AreTheFirstAnswers) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 20, 3, &error)) << error;
  const std::string before = ReadWhole(drive / kUsersFile);

  // Three answers with their Enters; the terminal's own modes turn each CR into LF.
  ProgramOnPty program(drive, cwd, /*asNobody=*/false, /*fileSizeLimit=*/-1, "n\ra\r1\r");
  ASSERT_TRUE(program.WaitForText("<R> to remove them:?", kTimeoutMs))
      << "the keys typed before the start were lost" << program.Dump();
  const struct {
    int row;
    const char* text;
  } rows[] = {
      {9, "Would you like to perform a conditional global replace? n"},
      {10, " Please enter the Flag set to modify ? a"},
      {11, " Please enter the flag # to globally change:  1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(program.screen().RowText(row.row).substr(0, std::string(row.text).size()), row.text)
        << "row " << row.row << program.Dump();
  }

  program.process().Write("\x03");  // Ctrl+C: Break ends the program
  const auto status = program.process().Wait(kTimeoutMs);
  ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(ReadWhole(drive / kUsersFile) == before) << "USERS.BBS changed";
}

}  // namespace
}  // namespace tagsmith::testing
