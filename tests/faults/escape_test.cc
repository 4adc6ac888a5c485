// Bytes from a file reach the terminal only as glyphs: a CONFIG.EZY whose user base directory
// holds escape sequences (clear the screen, set the title, move the cursor, switch to the
// alternate screen) is shown in the summary by the real program, and the terminal shows exactly
// the program's screen, cell by cell, with no title set and no alternate screen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "app/driver.h"
#include "base/program_end.h"
#include "console/console.h"
#include "platform/cp437.h"
#include "platform/posix_files.h"
#include "tests/faults/binary_fixture.h"
#include "tests/support/fake_environment.h"
#include "tests/support/scripted_device.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr int kTimeoutMs = 30000;

// The user base directory field of CONFIG.EZY, 60 bytes at offset 758.
void SetDirectoryField(const TempDir& drive, std::string_view directory) {
  std::string config = ReadWhole(drive / kConfigFile);
  ASSERT_GE(config.size(), 818u);
  ASSERT_LT(directory.size(), 60u);
  config.replace(758, 60, std::string(60, '\0'));
  config.replace(758, directory.size(), directory);
  drive.Write(kConfigFile, config);
}

// The screen model of the program at the summary's question, from a run in process with the
// same files and answers.
ScreenImage ExpectedSummaryScreen(const TempDir& drive) {
  TempDir cwd;
  FakeEnvironment environment;
  environment.Set("TAGSMITH_DRIVE_C", drive.path()).Set("EZY", "C:\\EZY");
  PosixFileSystem files(environment, cwd.path());
  ScriptedDevice device;
  device.Answer("n").Answer("a").Answer("1").Answer("i");
  Console console(device);
  try {
    RunProgram(console, files, environment);
  } catch (const ScriptExhausted&) {
  } catch (const ProgramEnd&) {
  }
  return device.shown();
}

struct Injection {
  const char* name;
  std::string_view bytes;
};

void PrintTo(const Injection& injection, std::ostream* out) {
  *out << injection.name;
}

class EscapeTest : public ::testing::TestWithParam<Injection> {};

TEST_P(EscapeTest, DirectoryFieldChangesNothingBeyondItsOwnCells) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const Injection& injection = GetParam();
  TempDir drive;
  TempDir cwd;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 10, 2, &error)) << error;
  SetDirectoryField(drive, injection.bytes);
  const ScreenImage expected = ExpectedSummaryScreen(drive);
  ASSERT_NE(TrimmedRow(expected, expected.cursorRow).find("if this is correct"), std::string::npos)
      << ScreenDump(expected);

  ProgramOnPty program(drive, cwd);
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  // The question's paint is complete once the cursor stands where the model has it.
  program.process().WaitUntil(
      [&] {
        return program.screen().cursorRow() == expected.cursorRow &&
               program.screen().cursorColumn() == expected.cursorColumn;
      },
      kTimeoutMs);

  const VtermScreen& screen = program.screen();
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string want;
    for (int column = 1; column <= kScreenColumns; ++column)
      want += Cp437Glyph(expected.cells[row - 1][column - 1]);
    EXPECT_EQ(screen.RowText(row), want) << "row " << row << program.Dump();
  }
  EXPECT_EQ(screen.cursorRow(), expected.cursorRow);
  EXPECT_EQ(screen.cursorColumn(), expected.cursorColumn);
  EXPECT_EQ(screen.titleChanges(), 0) << "the window title was set";
  EXPECT_FALSE(screen.altScreen()) << "the alternate screen was switched on";
  EXPECT_EQ(screen.rowsScrolledOff(), 0) << "the terminal scrolled";
  // The program itself sends no title and no alternate screen, so neither may be in its output;
  // its only OSC strings are the default foreground's, set and reset.
  std::string output = program.process().output();
  for (std::string_view own : {"\x1b]10;rgb:aaaa/aaaa/aaaa\a", "\x1b]110\a"}) {
    for (size_t at; (at = output.find(own)) != std::string::npos;) output.erase(at, own.size());
  }
  for (std::string_view never : {std::string_view("\x1b]"), std::string_view("\x1b[?1049")})
    EXPECT_EQ(output.find(never), std::string::npos)
        << "the field's bytes reached the terminal as they are";

  program.process().Write("n\r");
  ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
  program.process().Write("n\r");
  const auto status = program.process().Wait(kTimeoutMs);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  EXPECT_EQ(screen.titleChanges(), 0);
  EXPECT_FALSE(screen.altScreen());
}

INSTANTIATE_TEST_SUITE_P(
    Injections, EscapeTest,
    ::testing::Values(Injection{"ClearScreen", "\x1b[2J"}, Injection{"Title", "\x1b]0;x\x07"},
                      Injection{"MoveCursor", "\x1b[5;5H"},
                      Injection{"AlternateScreen", "\x1b[?1049h"},
                      Injection{"AllTogether", "\x1b[2J\x1b]0;x\x07\x1b[5;5H\x1b[?1049h\\"},
                      Injection{"EightBitCsiAndC1",
                                "\x9b"
                                "2J\x9d"
                                "0;x\x9c\x90q\x9c"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tagsmith::testing
