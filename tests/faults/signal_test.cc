// Termination signals from outside, sent to the real program while a question waits and at
// moments inside a run over a large user base: the terminal gets its modes and its settings back,
// the end is reported, and no record is left half written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "tests/faults/binary_fixture.h"
#include "tests/support/kill_window.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 200000;
constexpr int kTimeoutMs = 60000;

enum class Moment { kAnswer, kRun };

struct SignalCase {
  int signo;
  Moment moment;
  double atShareOfRun;  // kRun: when the signal goes, as a share of a whole run's length
};

// The signal's short name: "TERM", "USR1", "RTMIN+1".
std::string ShortName(int signo) {
  if (signo >= SIGRTMIN && signo <= SIGRTMAX) {
    if (signo == SIGRTMAX) return "RTMAX";
    return signo == SIGRTMIN ? "RTMIN" : "RTMIN" + std::to_string(signo - SIGRTMIN);
  }
  const char* name = sigabbrev_np(signo);
  return name != nullptr ? name : std::to_string(signo);
}

std::string Describe(const SignalCase& c) {
  return "SIG" + ShortName(c.signo) +
         (c.moment == Moment::kAnswer
              ? " while the summary's question waits"
              : " at " + std::to_string(static_cast<int>(c.atShareOfRun * 100)) + "% of a run");
}

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << Describe(c);
}

// Whether the last `on` in `output` comes after the last `off`: the setting is left on.
bool EndsWithSettingRestored(const std::string& output, std::string_view off, std::string_view on) {
  const size_t lastOff = output.rfind(off);
  const size_t lastOn = output.rfind(on);
  return lastOn != std::string::npos && (lastOff == std::string::npos || lastOn > lastOff);
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) text += c == 0x1b ? std::string("\\e") : std::string(1, c);
  return text;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  static void SetUpTestSuite() {
    MakeSuiteBase(kUsers, 5, /*keepExt=*/true, &base_);
    if (HasFatalFailure()) return;

    // The length of a whole run, from the Enter to the totals.
    TempDir cwd;
    ProgramOnPty program(base_->drive, cwd);
    ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
    program.process().Write("y\r");
    const auto enter = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
    runMs_ = MillisecondsSince(enter);
  }
  static void TearDownTestSuite() { base_.reset(); }
  void SetUp() override { base_->drive.Write(kUsersFile, base_->before); }

  static std::unique_ptr<SuiteBase> base_;
  static int64_t runMs_;
  TempDir cwd_;
};

std::unique_ptr<SuiteBase> SignalTest::base_;
int64_t SignalTest::runMs_ = 0;

TEST_P(SignalTest, TerminalRestoredEndReportedRecordsWhole) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const SignalCase& c = GetParam();
  SCOPED_TRACE(Describe(c) + " (a whole run takes " + std::to_string(runMs_) + " ms)");

  ProgramOnPty program(base_->drive, cwd_);
  PtyProcess& process = program.process();
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  if (c.moment == Moment::kRun) {
    process.Write("y\r");
    process.Drain(static_cast<int>(c.atShareOfRun * static_cast<double>(runMs_)));
  }
  process.Signal(c.signo);
  const auto status = process.Wait(kTimeoutMs);
  ASSERT_TRUE(status.has_value()) << "the program did not end after the signal" << program.Dump();

  // The end is reported by the exit status 128 + signal, the program having ended itself.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + c.signo)
      << DescribeStatus(status);

  // The modes are as before the program started: line editing, echo, signals from keys, ...
  const termios now = process.modes();
  const termios& initial = process.initialModes();
  EXPECT_TRUE(SameModes(now, initial))
      << "lflag " << std::hex << now.c_lflag << " was " << initial.c_lflag << ", iflag "
      << now.c_iflag << " was " << initial.c_iflag << ", oflag " << now.c_oflag << " was "
      << initial.c_oflag;
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  EXPECT_TRUE(now.c_lflag & ISIG);

  // The terminal's settings are given back: cursor shown, autowrap on, normal colours, the
  // terminal's own default foreground.
  const std::string& output = process.output();
  const std::string tail =
      Printable(output.substr(output.size() - std::min<size_t>(output.size(), 80)));
  EXPECT_TRUE(EndsWithSettingRestored(output, "\x1b[?25l", "\x1b[?25h")) << "ends with: " << tail;
  EXPECT_TRUE(EndsWithSettingRestored(output, "\x1b[?7l", "\x1b[?7h")) << "ends with: " << tail;
  EXPECT_TRUE(EndsWithSettingRestored(output, "\x1b]10;", "\x1b]110")) << "ends with: " << tail;
  EXPECT_TRUE(program.screen().cursorVisible());
  EXPECT_FALSE(program.screen().altScreen());

  const std::string users = ReadWhole(base_->drive / kUsersFile);
  const RecordCheck check = CheckWholeRecords(base_->before, base_->after, users);
  EXPECT_EQ(check.problem, "");
  if (c.moment == Moment::kAnswer) {
    EXPECT_EQ(check.newRecords, 0u) << "a record was written";
  }
  EXPECT_TRUE(ReadWhole(base_->drive / kUsersExtFile) == base_->ext) << "USERSEXT.BBS changed";
  std::printf("%s: %s, %zu new records\n", Describe(c).c_str(), DescribeStatus(status).c_str(),
              check.newRecords);
}

// The terminal itself goes away (its window is shut, the connection drops) while a question
// waits and inside a run: the program ends, and no record is half written.
TEST_F(SignalTest, TerminalGoneEndsTheProgramWithRecordsWhole) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  for (const double share : {-1.0, 0.3, 0.6}) {
    SCOPED_TRACE(share < 0 ? "hung up while the summary's question waits"
                           : "hung up at " + std::to_string(static_cast<int>(share * 100)) +
                                 "% of a run");
    base_->drive.Write(kUsersFile, base_->before);
    ProgramOnPty program(base_->drive, cwd_);
    PtyProcess& process = program.process();
    ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
    if (share >= 0) {
      process.Write("y\r");
      process.Drain(static_cast<int>(share * static_cast<double>(runMs_)));
    }
    process.Hangup();
    const auto status = process.Wait(kTimeoutMs);
    ASSERT_TRUE(status.has_value()) << "the program did not end when its terminal went away";
    const RecordCheck check =
        CheckWholeRecords(base_->before, base_->after, ReadWhole(base_->drive / kUsersFile));
    EXPECT_EQ(check.problem, "");
    if (share < 0) {
      EXPECT_EQ(check.newRecords, 0u);
    }
    EXPECT_TRUE(ReadWhole(base_->drive / kUsersExtFile) == base_->ext) << "USERSEXT.BBS changed";
    std::printf("terminal gone: %s, %zu new records\n", DescribeStatus(status).c_str(),
                check.newRecords);
  }
}

// A broken pipe is no reason to end: SIGPIPE is ignored (a terminal that is gone is noticed as a
// hangup), and the program goes on with its question as if nothing had come.
TEST_F(SignalTest, SigpipeIsIgnored) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  ProgramOnPty program(base_->drive, cwd_);
  PtyProcess& process = program.process();
  ASSERT_TRUE(program.WaitForText("conditional global replace", kTimeoutMs)) << program.Dump();
  process.Signal(SIGPIPE);
  process.Write("n\r");
  ASSERT_TRUE(program.WaitForText("Flag set to modify", kTimeoutMs)) << program.Dump();
  EXPECT_FALSE(process.status().has_value()) << DescribeStatus(process.status());
  process.Signal(SIGTERM);
  const auto status = process.Wait(kTimeoutMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM)
      << DescribeStatus(status);
  EXPECT_TRUE(SameModes(process.modes(), process.initialModes()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(
        SignalCase{SIGTERM, Moment::kAnswer, 0}, SignalCase{SIGHUP, Moment::kAnswer, 0},
        SignalCase{SIGINT, Moment::kAnswer, 0}, SignalCase{SIGQUIT, Moment::kAnswer, 0},
        // Every other signal whose default action ends a process ends the program as SIGTERM.
        SignalCase{SIGUSR1, Moment::kAnswer, 0}, SignalCase{SIGUSR2, Moment::kAnswer, 0},
        SignalCase{SIGALRM, Moment::kAnswer, 0}, SignalCase{SIGVTALRM, Moment::kAnswer, 0},
        SignalCase{SIGPROF, Moment::kAnswer, 0}, SignalCase{SIGXCPU, Moment::kAnswer, 0},
        SignalCase{SIGSYS, Moment::kAnswer, 0}, SignalCase{SIGIO, Moment::kAnswer, 0},
        SignalCase{SIGPWR, Moment::kAnswer, 0}, SignalCase{SIGSTKFLT, Moment::kAnswer, 0},
        SignalCase{SIGRTMIN, Moment::kAnswer, 0}, SignalCase{SIGRTMAX, Moment::kAnswer, 0},
        SignalCase{SIGUSR1, Moment::kRun, 0.5}, SignalCase{SIGALRM, Moment::kRun, 0.5},
        SignalCase{SIGXCPU, Moment::kRun, 0.5}, SignalCase{SIGRTMIN + 1, Moment::kRun, 0.5},
        SignalCase{SIGTERM, Moment::kRun, 0.2}, SignalCase{SIGTERM, Moment::kRun, 0.5},
        SignalCase{SIGTERM, Moment::kRun, 0.8}, SignalCase{SIGHUP, Moment::kRun, 0.2},
        SignalCase{SIGHUP, Moment::kRun, 0.5}, SignalCase{SIGHUP, Moment::kRun, 0.8},
        SignalCase{SIGINT, Moment::kRun, 0.5}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      const SignalCase& c = info.param;
      return ShortName(c.signo) +
             (c.moment == Moment::kAnswer
                  ? "DuringAnAnswer"
                  : "At" + std::to_string(static_cast<int>(c.atShareOfRun * 100)) +
                        "PercentOfARun");
    });

}  // namespace
}  // namespace tagsmith::testing
