// The real program's command line on a terminal of its own: what is written to the terminal is
// exactly the answer to the options, no screen is painted and the terminal's modes stay as they
// were.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/faults/binary_fixture.h"

namespace tagsmith::testing {
namespace {

struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string output;  // all that reaches the terminal; "..." at the end: that start only
};

std::string Describe(const CommandCase& c) {
  std::string text = "tagsmith";
  for (const std::string& arg : c.args) text += " '" + arg + "'";
  return text;
}

TEST(CommandLine, AnswersWithoutTheScreenAndLeavesTheTerminal) {
  if (BinaryPath().empty()) GTEST_SKIP() << "TAGSMITH_BINARY is not set";
  const CommandCase cases[] = {
      {{"--version"}, 0, "tagsmith 1.00\r\n"},
      {{"-V"}, 0, "tagsmith 1.00\r\n"},
      {{"--help"}, 0, "Usage: tagsmith [OPTION]...\r\n..."},
      {{"-h"}, 0, "Usage: tagsmith [OPTION]...\r\n..."},
      {{"--bogus"}, 2, "tagsmith: unknown argument '--bogus'; try 'tagsmith --help'\r\n"},
      {{"-v"}, 2, "tagsmith: unknown argument '-v'; try 'tagsmith --help'\r\n"},
      {{"C:\\EZY"}, 2, "tagsmith: unknown argument 'C:\\EZY'; try 'tagsmith --help'\r\n"},
      {{"--help", "-x"}, 2, "tagsmith: unknown argument '-x'; try 'tagsmith --help'\r\n"},
      {{"--help", "--"}, 0, "Usage: tagsmith [OPTION]...\r\n..."},
      {{"--", "C:\\EZY"},
       2,
       "tagsmith: argument 'C:\\EZY' after '--': the program takes options only; try 'tagsmith "
       "--help'\r\n"},
  };
  for (const CommandCase& c : cases) {
    TempDir cwd;
    // A TAGSMITH.CFG that leads nowhere: were it read, the program would ask for the path.
    cwd.Write("TAGSMITH.CFG", "Q:\\NOWHERE\r\n");
    PtyProcess::Options options;
    options.argv = {BinaryPath()};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.currentDirectory = cwd.path();
    PtyProcess process(options);
    const std::optional<int> status = process.Wait(10000);
    ASSERT_TRUE(status) << Describe(c) << " did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << Describe(c) << ": " << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << Describe(c);
    if (c.output.ends_with("...")) {
      const std::string start = c.output.substr(0, c.output.size() - 3);
      EXPECT_TRUE(process.output().starts_with(start)) << Describe(c) << ":\n" << process.output();
      EXPECT_EQ(process.output().find('\x1b'), std::string::npos) << Describe(c);
    } else {
      EXPECT_EQ(process.output(), c.output) << Describe(c);
    }
    EXPECT_TRUE(SameModes(process.initialModes(), process.modes())) << Describe(c);
  }
}

// The interactive program without a terminal on one side, as a sysop meets it: a pipe in, a
// file out, no controlling terminal, ssh without -t, a dumb terminal. The line says why, nothing
// else reaches the terminal and its modes stay as they were.
TEST(CommandLine, WithoutATerminalTheProgramDoesNotStart) {
  if (BinaryPath().empty()) GTEST_SKIP() << "TAGSMITH_BINARY is not set";
  const std::string kRest =
      "; the full-screen program needs a terminal (the options that 'tagsmith --help' lists run "
      "without one)\r\n";
  struct Case {
    std::string shell;  // "$B" is the program; ends by echoing the program's exit status
    std::string why;
  };
  const Case cases[] = {
      {"echo | \"$B\"; echo \"status $?\"", "standard input is not a terminal"},
      {"\"$B\" < /dev/null; echo \"status $?\"", "standard input is not a terminal"},
      {"\"$B\" > out; echo \"status $?\"", "standard output is not a terminal"},
      {"setsid -w \"$B\" < /dev/null; echo \"status $?\"", "standard input is not a terminal"},
      {"true | \"$B\" | cat; echo \"status ${PIPESTATUS[1]}\"",
       "standard input and standard output are not a terminal"},
      {"TERM=dumb \"$B\"; echo \"status $?\"",
       "TERM is dumb, a terminal that cannot place the cursor"},
  };
  for (const Case& c : cases) {
    TempDir drive;
    TempDir cwd;
    cwd.Write("TAGSMITH.CFG", "C:\\EZY\r\n");
    PtyProcess::Options options;
    options.argv = {"/bin/bash", "-c", c.shell};
    options.environment = {{"B", BinaryPath()}, {"TAGSMITH_DRIVE_C", drive.path()}};
    options.currentDirectory = cwd.path();
    PtyProcess process(options);
    const std::optional<int> status = process.Wait(10000);
    ASSERT_TRUE(status) << c.shell << " did not end:\n" << process.output();
    EXPECT_EQ(process.output(), "tagsmith: " + c.why + kRest + "status 2\r\n") << c.shell;
    EXPECT_TRUE(SameModes(process.initialModes(), process.modes())) << c.shell;
    if (cwd.Exists("out")) {
      EXPECT_EQ(cwd.Read("out"), "") << c.shell << ": painted into the file";
    }
  }
}

}  // namespace
}  // namespace tagsmith::testing
