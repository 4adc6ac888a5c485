// The command-line pass in process: its line for each kind of request and end, and its progress
// on a terminal's standard error (a pipe taken for one, with a clock the test moves).
#include "app/command_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/program_end.h"
#include "platform/posix_files.h"
#include "platform/signals.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_environment.h"
#include "tests/support/temp_dir.h"
#include "tools/demo_base.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

// The local time of the lines, fixed for a test and given back after it.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PassLine, TimePassRequestCountsAndState) {
  LocalTimeZone zone("CET-1");
  constexpr int64_t kStart = 1798168500;  // 2026-12-25 03:15:00 UTC
  struct Case {
    FlagRequest request;
    RunCounts counts;
    int64_t start;
    uint64_t number;
    bool dryRun;
    const char* state;
    std::string line;
  };
  const auto options = [](int operation, char set, int number, int condition) {
    FlagRequest r = MakeFlagRequest(set, number, static_cast<Operation>(operation),
                                    static_cast<float>(condition));
    r.minSecurity = 20000;
    r.birthDateText = "19700101";
    r.groupLetter = "C";
    return r;
  };
  const Case cases[] = {
      {options(1, 'B', 3, 1),
       {300, 56, 34, 0},
       kStart,
       7,
       false,
       "complete",
       "2026-12-25T04:15:00+01:00 pass 7: add Flag B # 3 for all users in C:\\EZY\\USERS.BBS "
       "based on security level equal to or greater than 20000: 300 processed, 56 qualifying, 34 "
       "changed; complete"},
      {options(2, 'A', 8, 2),
       {0, 0, 0, 0},
       kStart,
       0,
       true,
       "complete",
       "2026-12-25T04:15:00+01:00 dry run: delete Flag A # 8 for all users in C:\\EZY\\USERS.BBS "
       "based on a Date of Birth equal to or earlier than 19700101: 0 processed, 0 qualifying, 0 "
       "would change; complete"},
      {options(3, 'D', 1, 3),
       {16777217, 16777217, 16777217, 0},
       kStart + 59,
       0,
       false,
       "complete",
       "2026-12-25T04:15:59+01:00 pass (no journal): invert Flag D # 1 for all users in "
       "C:\\EZY\\USERS.BBS based on belonging to User Group of C: 16777217 processed, 16777217 "
       "qualifying, 16777217 changed; complete"},
      // Cut short and failed: the undo that takes the pass back, when it has a journal.
      {options(3, 'C', 5, 0),
       {1024, 1024, 1000, 1024},
       kStart,
       12,
       false,
       "cut short at record 1025",
       "2026-12-25T04:15:00+01:00 pass 12: invert Flag C # 5 for all users in "
       "C:\\EZY\\USERS.BBS: 1024 processed, 1024 qualifying, 1000 changed; cut short at record "
       "1025; tagsmith --undo 12 takes it back"},
      {options(3, 'C', 5, 0),
       {1501, 1500, 1500, 1500},
       kStart,
       3,
       false,
       "failed: Disk full: C:\\EZY\\USERS.BBS",
       "2026-12-25T04:15:00+01:00 pass 3: invert Flag C # 5 for all users in "
       "C:\\EZY\\USERS.BBS: 1501 processed, 1500 qualifying, 1500 changed; failed: Disk full: "
       "C:\\EZY\\USERS.BBS; tagsmith --undo 3 takes it back"},
      {options(3, 'C', 5, 0),
       {1501, 1500, 1500, 1500},
       kStart,
       0,
       false,
       "failed: Disk full: C:\\EZY\\USERS.BBS",
       "2026-12-25T04:15:00+01:00 pass (no journal): invert Flag C # 5 for all users in "
       "C:\\EZY\\USERS.BBS: 1501 processed, 1500 qualifying, 1500 changed; failed: Disk full: "
       "C:\\EZY\\USERS.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PassLineFrame frame;
    frame.startSeconds = c.start;
    frame.passNumber = c.number;
    frame.dryRun = c.dryRun;
    frame.state = c.state;
    EXPECT_EQ(PassLine(c.request, "C:\\EZY\\USERS.BBS", c.counts, frame), c.line);
  }
}

int64_t now = 0;
int64_t StepClock() {
  return now += 600;
}

// What a pass of A1 inverted over a demo base of 2048 users told: its exit status, its lines on
// standard output and standard error, and the bytes of its progress on a terminal (a pipe taken
// for one, with a clock that moves 600 ms at each look).
struct ProgressRun {
  int status = -1;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::string shown;
};

ProgressRun RunWithProgress(bool quiet) {
  ProgressRun run;
  TempDir drive;
  std::string error;
  if (!WriteDemoBase(drive.path(), 2048, 3, &error)) {
    ADD_FAILURE() << error;
    return run;
  }
  FakeEnvironment environment;
  environment.Set("TAGSMITH_DRIVE_C", drive.path());
  TempDir cwd;
  PosixFileSystem files(environment, true, cwd.path());
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const PlainOutput output{[&](std::string_view line) { run.out.emplace_back(line); },
                           [&](std::string_view line) { run.err.emplace_back(line); }};
  Options options;
  options.request = MakeFlagRequest('A', 1, Operation::kInvert);
  options.ezy = "C:\\EZY";
  options.quiet = quiet;
  now = 0;
  {
    ProgressLine progress(fds[1], true, StepClock);
    run.status = RunCommandPass(options, files, environment, output, &progress);
  }
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    run.shown.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  close(fds[1]);
  return run;
}

// A pass of four blocks: the progress shows from the second block on, then goes; the line on
// standard output is the pass's alone.
TEST(CommandPassProgress, ShownOnTheTerminalWhileThePassGoesAndErasedAtItsEnd) {
  const ProgressRun run = RunWithProgress(/*quiet=*/false);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.err.empty());
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_TRUE(run.out[0].ends_with(": 2048 processed, 2048 qualifying, 2048 changed; complete"))
      << run.out[0];
  EXPECT_EQ(run.shown,
            "\rtagsmith: 1024 of 2048 records (50%)\x1b[K"
            "\rtagsmith: 1536 of 2048 records (75%)\x1b[K"
            "\rtagsmith: 2048 of 2048 records (100%)\x1b[K"
            "\r\x1b[K");
}

// --quiet: a pass that completes prints nothing at all, not even its progress on a terminal.
TEST(CommandPassQuiet, ACompletePassPrintsNothing) {
  const ProgressRun run = RunWithProgress(/*quiet=*/true);
  EXPECT_EQ(run.shown, "") << "the progress was shown";
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.empty()) << run.out.front();
  EXPECT_TRUE(run.err.empty()) << run.err.front();
}

// An ending signal that arrives before the pass has begun ends it before its first write: the
// pass throws the signal's end and USERS.BBS is as it was. In a child, since the signal stays
// taken for the rest of its process.
TEST(CommandPassSignal, AnEndBeforeTheFirstWriteWritesNothing) {
  TempDir drive;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 100, 3, &error)) << error;
  const std::string before = drive.Read("EZY/USERBASE/USERS.BBS");
  const std::optional<int> status = testing::RunInChild([&] {
    FakeEnvironment environment;
    environment.Set("TAGSMITH_DRIVE_C", drive.path());
    TempDir cwd;
    PosixFileSystem files(environment, true, cwd.path());
    Options options;
    options.request = MakeFlagRequest('A', 2, Operation::kAdd);
    options.ezy = "C:\\EZY";
    std::vector<std::string> out;
    const PlainOutput output{[&](std::string_view line) { out.emplace_back(line); },
                             [](std::string_view) {}};
    SignalWatch signals;
    raise(SIGTERM);
    try {
      RunCommandPass(options, files, environment, output, nullptr);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return 0;
  });
  EXPECT_EQ(status, std::optional<int>(128 + SIGTERM));
  EXPECT_EQ(drive.Read("EZY/USERBASE/USERS.BBS"), before);
}

}  // namespace
}  // namespace tagsmith
