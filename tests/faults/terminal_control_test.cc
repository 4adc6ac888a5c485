// The terminal taken away from the program while it runs: a terminal that stops reading, and a
// stop from outside followed by a continue. The real program on a pseudo-terminal: an ending
// signal ends it whatever the terminal does, with its modes given back; a stop gives the
// terminal back first, and a continue takes it again and paints the whole screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/binary_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 200000;
constexpr int kTimeoutMs = 20000;
// What a pseudo-terminal's reading side shows at most as waiting to be read.
constexpr int kFullBuffer = 4095;

class TerminalControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MakeSuiteBase(kUsers, 5, /*keepExt=*/false, &base_); }
  static void TearDownTestSuite() { base_.reset(); }
  void SetUp() override { base_->drive.Write(kUsersFile, base_->before); }

  // Fills the terminal with paints it does not read: each resize paints the whole screen, some
  // kilobytes, and a pseudo-terminal holds some tens of them. After 200 resizes the terminal
  // takes no more; whether its reading side then holds a full buffer (what it shows of it).
  static bool Stall(PtyProcess& process) {
    for (int i = 0; i < 200; ++i) {
      process.Resize(25 + i % 2, 80 + i % 2);
      process.WaitWithoutReading(5);
    }
    return process.Unread() >= kFullBuffer;
  }

  static std::unique_ptr<SuiteBase> base_;
  TempDir cwd_;
};

std::unique_ptr<SuiteBase> TerminalControlTest::base_;

// The terminal stops reading while a question waits and inside a run; then an ending signal
// comes. The program ends without the terminal reading a byte more, its modes given back and
// the user base whole.
TEST_F(TerminalControlTest, AnEndingSignalEndsTheProgramOnATerminalThatStoppedReading) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  struct Case {
    const char* moment;
    bool inRun;
    int signo;
  };
  const Case cases[] = {
      {"during an answer", false, SIGTERM}, {"during an answer", false, SIGHUP},
      {"during an answer", false, SIGUSR1}, {"inside a run", true, SIGTERM},
      {"inside a run", true, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signo)) + " " + c.moment);
    base_->drive.Write(kUsersFile, base_->before);
    ProgramOnPty program(base_->drive, cwd_);
    PtyProcess& process = program.process();
    ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
    if (c.inRun) process.Write("y\r");
    ASSERT_TRUE(Stall(process)) << "the terminal did not fill: " << process.Unread();
    process.Signal(c.signo);
    const auto status = process.WaitWithoutReading(kTimeoutMs);
    ASSERT_TRUE(status.has_value()) << "the program did not end while its terminal read nothing";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + c.signo)
        << DescribeStatus(status);
    EXPECT_TRUE(SameModes(process.modes(), process.initialModes()))
        << "the terminal was left in raw mode";
    const RecordCheck check =
        CheckWholeRecords(base_->before, base_->after, ReadWhole(base_->drive / kUsersFile));
    EXPECT_EQ(check.problem, "");
    if (!c.inRun) {
      EXPECT_EQ(check.newRecords, 0u);
    }
  }
}

// `text` without the blanks at its end.
std::string TrimmedText(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Whether the last `on` in `output` comes after the last `off`.
bool LastIsOn(const std::string& output, std::string_view off, std::string_view on) {
  const size_t lastOff = output.rfind(off);
  const size_t lastOn = output.rfind(on);
  return lastOn != std::string::npos && (lastOff == std::string::npos || lastOn > lastOff);
}

// A stop from outside and a continue, as a shell's job control does them (kill -TSTP, then fg):
// the program gives the terminal back before it stops, takes it again when it goes on, paints the
// whole screen over what the shell wrote meanwhile, and answers Ctrl+C with *Break* as before.
TEST_F(TerminalControlTest, AStopGivesTheTerminalBackAndAContinueTakesItAndRepaints) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "stopped inside a run" : "stopped while a question waits");
    base_->drive.Write(kUsersFile, base_->before);
    ProgramOnPty program(base_->drive, cwd_,
                         [&](PtyProcess::Options& options) { options.jobControl = true; });
    PtyProcess& process = program.process();
    ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
    if (inRun) {
      process.Write("y\r");
      process.Drain(30);
    }

    process.Signal(SIGTSTP);
    ASSERT_TRUE(process.WaitUntil([&] { return process.Stopped(); }, kTimeoutMs))
        << "the program did not stop";
    process.Drain(50);
    EXPECT_TRUE(SameModes(process.modes(), process.initialModes()))
        << "stopped with the terminal in raw mode";
    EXPECT_TRUE(LastIsOn(process.output(), "\x1b[?25l", "\x1b[?25h")) << "the cursor stays hidden";
    EXPECT_TRUE(LastIsOn(process.output(), "\x1b[?7l", "\x1b[?7h")) << "autowrap stays off";
    EXPECT_TRUE(LastIsOn(process.output(), "\x1b]10;", "\x1b]110"))
        << "the default foreground stays grey";
    // Rows 1 to 18: the banner, the questions and the summary, which a run goes on under.
    const auto upperRows = [&] {
      std::string rows;
      for (int row = 1; row <= 18; ++row) rows += program.screen().RowText(row) + "\n";
      return rows;
    };
    const std::string screen = upperRows();
    // The shell's lines while the program is stopped.
    process.WriteAsTerminalUser("\x1b[2J\x1b[H[1]+  Stopped                 tagsmith\r\n$ fg\r\n");
    process.Drain(50);
    ASSERT_FALSE(program.Shows("if this is correct"));

    process.Signal(SIGCONT);
    ASSERT_TRUE(process.WaitUntil(
        [&] { return !process.Stopped() && upperRows() == screen && !program.Shows("Stopped"); },
        kTimeoutMs))
        << "not repainted:" << program.Dump() << "before the stop:" << screen;
    if (inRun) {
      ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
    }
    const termios now = process.modes();
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO | ISIG)) << "not in raw mode again";
    EXPECT_TRUE(LastIsOn(process.output(), "\x1b]110", "\x1b]10;"))
        << "the default foreground not grey again";

    process.Write("\x03");
    ASSERT_TRUE(program.WaitForText("*Break*", kTimeoutMs)) << program.Dump();
    const auto status = process.Wait(kTimeoutMs);
    ASSERT_TRUE(status.has_value()) << program.Dump();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    EXPECT_TRUE(SameModes(process.modes(), process.initialModes()));
    const std::string users = ReadWhole(base_->drive / kUsersFile);
    EXPECT_TRUE(users == (inRun ? base_->after : base_->before))
        << "the pass did not go on as before";
  }
}

// A pass typed ahead whole, as a paste does: the questions take their answers, but the summary's
// question waits for a yes typed after it was shown; keys typed during the run answer nothing.
TEST_F(TerminalControlTest, KeysTypedBeforeTheSummaryOrDuringTheRunAnswerNothing) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  ProgramOnPty program(base_->drive, cwd_);
  PtyProcess& process = program.process();
  ASSERT_TRUE(program.WaitForText("conditional global replace", kTimeoutMs)) << program.Dump();
  process.Write("n\ra\r1\ri\ry\r");
  ASSERT_TRUE(program.WaitForQuestion("if this is correct", kTimeoutMs)) << program.Dump();
  const VtermScreen& screen = program.screen();
  EXPECT_EQ(TrimmedText(screen.RowText(screen.cursorRow())),
            " Enter <Y> if this is correct, <N> to abort:  ?")
      << "the yes typed ahead answered the summary" << program.Dump();
  EXPECT_TRUE(ReadWhole(base_->drive / kUsersFile) == base_->before) << "the run began";

  // The yes, and at once keys that arrive while the run goes on.
  process.Write("y\r");
  process.Write("y\r");
  ASSERT_TRUE(program.WaitForQuestion("Change more flags", kTimeoutMs)) << program.Dump();
  EXPECT_EQ(TrimmedText(screen.RowText(screen.cursorRow())), "Change more flags ?")
      << "keys typed during the run answered the next question" << program.Dump();
  EXPECT_TRUE(program.Shows("200000  records changed.")) << program.Dump();
  process.Write("n\r");
  const auto status = process.Wait(kTimeoutMs);
  ASSERT_TRUE(status.has_value()) << program.Dump();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  EXPECT_TRUE(ReadWhole(base_->drive / kUsersFile) == base_->after) << "not one whole pass";
}

}  // namespace
}  // namespace tagsmith::testing
